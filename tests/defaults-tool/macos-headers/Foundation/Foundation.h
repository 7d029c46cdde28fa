// SPDX-License-Identifier: MIT
// Foundation: strings, data, URLs, errors, the file manager, file handles, process info.
#pragma once

#import <objc/NSObject.h>

#pragma clang assume_nonnull begin

// Holds only declarations, so code can be compiled against these classes but nothing here runs.
// Text passes between raw bytes and NSString through NSData, and both conversions are nullable, so
// callers have to handle nil. QX_MACOS marks the macOS release in which a method appeared.
typedef NSUInteger NSStringEncoding;
enum { NSUTF8StringEncoding = 4 };

// NSString names NSData as a return type before that class is declared below, so the compiler
// needs the name here.
@class NSData;

@interface NSString : NSObject
- (nullable instancetype)initWithBytes:(const void*)bytes
                                length:(NSUInteger)len
                              encoding:(NSStringEncoding)encoding;
- (nullable NSData*)dataUsingEncoding:(NSStringEncoding)encoding;
@end

@interface NSData : NSObject
+ (instancetype)dataWithBytes:(nullable const void*)bytes length:(NSUInteger)length;
// Points into the object, so the NSData must outlive every use of it; the bytes carry no
// terminator, only length.
@property(readonly) const void* bytes;
@property(readonly) NSUInteger length;
@end

@interface NSURL : NSObject
+ (NSURL*)fileURLWithPath:(NSString*)path QX_MACOS(10.0);
@end

@interface NSError : NSObject
@property(readonly, copy) NSString* localizedDescription;
@end

@interface NSFileManager : NSObject
@property(class, readonly, strong) NSFileManager* defaultManager;
- (BOOL)fileExistsAtPath:(NSString*)path;
@end

@interface NSFileHandle : NSObject
@property(class, readonly, strong) NSFileHandle* fileHandleWithStandardError;
- (BOOL)writeData:(NSData*)data error:(out NSError* _Nullable* _Nullable)error QX_MACOS(10.15);
@end

typedef struct {
    NSInteger majorVersion;
    NSInteger minorVersion;
    NSInteger patchVersion;
} NSOperatingSystemVersion;

@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo;
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version QX_MACOS(10.10);
@end

#pragma clang assume_nonnull end
