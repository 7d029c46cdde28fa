// SPDX-License-Identifier: MIT
// Core Foundation strings and the two Launch Services calls (both follow the Create rule:
// the caller releases what they return).
#pragma once

#import <Foundation/Foundation.h>

#pragma clang assume_nonnull begin

typedef const void* CFTypeRef;
typedef const struct __attribute__((objc_bridge(NSString))) __CFString* CFStringRef;
void CFRelease(CFTypeRef cf);

typedef uint32_t LSRolesMask;
enum : LSRolesMask { kLSRolesAll = 0xFFFFFFFFu };

extern const CFStringRef kUTTagClassFilenameExtension QX_MACOS_DEPRECATED(10.3, 12.0);

__attribute__((cf_returns_retained)) _Nullable CFStringRef UTTypeCreatePreferredIdentifierForTag(
    CFStringRef inTagClass, CFStringRef inTag, _Nullable CFStringRef inConformingToUTI)
    QX_MACOS_DEPRECATED(10.3, 12.0);

__attribute__((cf_returns_retained)) _Nullable CFStringRef LSCopyDefaultRoleHandlerForContentType(
    CFStringRef inContentType, LSRolesMask inRole) QX_MACOS_DEPRECATED(10.4, 12.0);

#pragma clang assume_nonnull end
