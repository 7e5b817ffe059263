// The Qt test application and picture folder now live in the test-support
// library; this name stays for tests not yet moved to it. New tests include
// platform/testing/QtTestApp.h.
#pragma once

#include "platform/testing/QtTestApp.h"

using kvtest::TestApp;
using kvtest::TestOutputPath;
