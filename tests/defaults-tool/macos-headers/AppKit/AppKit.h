// SPDX-License-Identifier: MIT
// AppKit: the workspace's application lookup and change of default application.
#pragma once

#import <Foundation/Foundation.h>
#import <UniformTypeIdentifiers/UniformTypeIdentifiers.h>

#pragma clang assume_nonnull begin

// Declarations only, so callers compile against them while the bodies come from elsewhere. The
// lookup may give nil, which must be ruled out before the setter, whose applicationURL is nonnull;
// the setter reports failure through its block's error.
@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
- (nullable NSURL*)URLForApplicationWithBundleIdentifier:(NSString*)bundleIdentifier QX_MACOS(10.6);
- (void)setDefaultApplicationAtURL:(NSURL*)applicationURL
                 toOpenContentType:(UTType*)contentType
                 completionHandler:(void (^_Nullable)(NSError* _Nullable error))completionHandler
    QX_MACOS(12.0);
@end

#pragma clang assume_nonnull end
