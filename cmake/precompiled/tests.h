// The test programs' heavy headers: the portable core's and the test framework's.
#pragma once

#include "portable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
