// GoogleTest checks for serial::Error that print the system's text when a call fails.
#pragma once

#include <gtest/gtest.h>

#include "serial_port.h"

// Both macros evaluate the call once, keep its serial::Error, and on failure print the status
// number and the system's text; the do-while makes each a single statement, usable in an unbraced
// if.
#define EXPECT_OK(call)                                                                          \
    do {                                                                                         \
        const serial::Error vintrala_error = (call);                                             \
        EXPECT_TRUE(vintrala_error.ok()) << "status " << static_cast<int>(vintrala_error.status) \
                                         << ": " << vintrala_error.systemText;                   \
    } while (false)

// On failure this returns from the enclosing function, which therefore has to return void. Use it
// when the following steps depend on the call.
#define ASSERT_OK(call)                                                                          \
    do {                                                                                         \
        const serial::Error vintrala_error = (call);                                             \
        ASSERT_TRUE(vintrala_error.ok()) << "status " << static_cast<int>(vintrala_error.status) \
                                         << ": " << vintrala_error.systemText;                   \
    } while (false)
