// The common unit: one header for the program's shared routines. Its parts
// live in files of their own; this header gathers them.
#pragma once

#if __has_include("common/nyCommonText.h")
#include "common/nyCommonText.h"
#endif
#if __has_include("common/nyCommonConvert.h")
#include "common/nyCommonConvert.h"
#endif
#if __has_include("common/nyCommonTrace.h")
#include "common/nyCommonTrace.h"
#endif
#if __has_include("common/nyCommonWait.h")
#include "common/nyCommonWait.h"
#endif
#if __has_include("common/nyCommonErrors.h")
#include "common/nyCommonErrors.h"
#endif
#if __has_include("common/nyCommonSwitches.h")
#include "common/nyCommonSwitches.h"
#endif
#if __has_include("common/nyCommonFiles.h")
#include "common/nyCommonFiles.h"
#endif
#if __has_include("common/nyCommonSystem.h")
#include "common/nyCommonSystem.h"
#endif
