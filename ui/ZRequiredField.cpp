#include "ui/ZRequiredField.h"
