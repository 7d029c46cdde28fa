// SPDX-License-Identifier: MIT
// The Objective-C root class and basic types, as far as the macOS layer needs them.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef signed char BOOL;
#define YES ((BOOL)1)
#define NO ((BOOL)0)
#define nil nullptr
typedef long NSInteger;
typedef unsigned long NSUInteger;

// Availability as Apple's headers state it (checked only when compiling for an Apple target).
#define QX_MACOS(since) __attribute__((availability(macos, introduced = since)))
#define QX_MACOS_DEPRECATED(since, until) \
    __attribute__((availability(macos, introduced = since, deprecated = until)))

@protocol NSObject
@end

__attribute__((objc_root_class))
@interface NSObject <NSObject>
+ (instancetype)alloc;
- (instancetype)init;
@end
