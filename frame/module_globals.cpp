/*
 * Defines the globals that cross_module_function and engine_calls read.
 */
#include "frame.h"

ModuleGlobals module_globals;
