// SPDX-License-Identifier: MIT
// Dispatch semaphores and dispatch time. With ARC, dispatch objects are Objective-C objects
// that ARC retains and releases.
#pragma once

#import <objc/NSObject.h>

#pragma clang assume_nonnull begin

@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_semaphore <OS_dispatch_object>
@end
typedef NSObject<OS_dispatch_semaphore>* dispatch_semaphore_t;

typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) QX_MACOS(10.6);

__attribute__((ns_returns_retained)) dispatch_semaphore_t dispatch_semaphore_create(intptr_t value)
    QX_MACOS(10.6);
intptr_t dispatch_semaphore_wait(dispatch_semaphore_t dsema, dispatch_time_t timeout) QX_MACOS(10.6);
intptr_t dispatch_semaphore_signal(dispatch_semaphore_t dsema) QX_MACOS(10.6);

#pragma clang assume_nonnull end
