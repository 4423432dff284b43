#include "ui/HtmlHelpAPI.h"
