// SPDX-License-Identifier: MIT
// Uniform types: lookup by filename extension below a supertype, and the generic data type.
#pragma once

#import <Foundation/Foundation.h>

#pragma clang assume_nonnull begin

QX_MACOS(11.0)
@interface UTType : NSObject
+ (nullable UTType*)typeWithFilenameExtension:(NSString*)filenameExtension
                             conformingToType:(UTType*)supertype;
@end

extern UTType* const UTTypeData QX_MACOS(11.0);

#pragma clang assume_nonnull end
