#include "viewer/kestova_string.h"
