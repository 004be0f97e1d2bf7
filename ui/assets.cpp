#include "ui/assets.h"
