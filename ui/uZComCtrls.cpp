#include "ui/uZComCtrls.h"
