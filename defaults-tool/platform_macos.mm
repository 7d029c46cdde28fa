// SPDX-License-Identifier: MIT
//
// The platform layer for macOS: Launch Services, uniform types, the workspace and the file
// manager. Built with ARC; the Core Foundation objects that Create/Copy functions hand over
// are released by hand.
#import <AppKit/AppKit.h>
#import <CoreServices/CoreServices.h>
#import <Foundation/Foundation.h>
#import <UniformTypeIdentifiers/UniformTypeIdentifiers.h>
#include <dispatch/dispatch.h>

#include "core.h"

namespace quavix::defaults {
namespace {

// Nil when the bytes are not UTF-8: such an argument names nothing.
NSString* to_ns_string(std::string_view s) {
  return [[NSString alloc] initWithBytes:s.data() length:s.size() encoding:NSUTF8StringEncoding];
}

std::string to_text(NSString* s) {
  NSData* bytes = [s dataUsingEncoding:NSUTF8StringEncoding];
  if (!bytes) return {};
  return std::string(static_cast<const char*>(bytes.bytes), bytes.length);
}

class MacApp : public AppUrl {
 public:
  explicit MacApp(NSURL* u) : url(u) {}
  NSURL* url;
};

class MacType : public ContentType {
 public:
  explicit MacType(UTType* t) : type(t) {}
  UTType* type;
};

// The caller's wait for one answer: a dispatch semaphore with a deadline on the dispatch
// clock, which counts from now and does not follow changes of the wall clock (a timed wait
// of the C++ library converts its deadline to wall-clock time here).
class DispatchWakeup : public Wakeup {
 public:
  void signal() override { dispatch_semaphore_signal(semaphore_); }
  void wait(std::chrono::nanoseconds timeout) override {
    dispatch_semaphore_wait(semaphore_, dispatch_time(DISPATCH_TIME_NOW, timeout.count()));
  }

 private:
  dispatch_semaphore_t semaphore_ = dispatch_semaphore_create(0);
};

// The preferred type identifier for the extension, owned by the caller (CFRelease), or NULL.
CFStringRef uti_for(std::string_view ext) {
  NSString* tag = to_ns_string(ext);
  if (!tag) return nullptr;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
  return UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension,
                                               (__bridge CFStringRef)tag, nullptr);
#pragma clang diagnostic pop
}

class MacPlatform : public Platform {
 public:
  std::optional<std::string> current_handler(std::string_view ext) override {
    @autoreleasepool {
      CFStringRef uti = uti_for(ext);
      if (!uti) return std::nullopt;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
      CFStringRef handler = LSCopyDefaultRoleHandlerForContentType(uti, kLSRolesAll);
#pragma clang diagnostic pop
      CFRelease(uti);
      if (!handler) return std::nullopt;
      std::string text = to_text((__bridge NSString*)handler);
      CFRelease(handler);
      return text;
    }
  }

  std::unique_ptr<AppUrl> resolve_app_url(const std::string& app) override {
    @autoreleasepool {
      NSString* arg = to_ns_string(app);
      if (!arg) return nullptr;
      if (!app.empty() && app.front() == '/') {
        // A path that names nothing ends the lookup: it is never tried as an identifier.
        if (![[NSFileManager defaultManager] fileExistsAtPath:arg]) return nullptr;
        return std::make_unique<MacApp>([NSURL fileURLWithPath:arg]);
      }
      NSURL* url = [[NSWorkspace sharedWorkspace] URLForApplicationWithBundleIdentifier:arg];
      if (!url) return nullptr;
      return std::make_unique<MacApp>(url);
    }
  }

  bool can_set_defaults() override {
    NSOperatingSystemVersion twelve{12, 0, 0};
    return [[NSProcessInfo processInfo] isOperatingSystemAtLeastVersion:twelve];
  }

  std::unique_ptr<ContentType> data_type_for(std::string_view ext) override {
    @autoreleasepool {
      NSString* tag = to_ns_string(ext);
      if (!tag) return nullptr;
      UTType* type = [UTType typeWithFilenameExtension:tag conformingToType:UTTypeData];
      if (!type) return nullptr;
      return std::make_unique<MacType>(type);
    }
  }

  // One type per request: the system answers each change on its own.
  void request_defaults(const AppUrl& app, const std::vector<const ContentType*>& types,
                        Completion done) override {
    @autoreleasepool {
      NSURL* url = static_cast<const MacApp&>(app).url;
      UTType* uti = static_cast<const MacType&>(*types.front()).type;
      if (@available(macOS 12.0, *)) {
        // The block keeps its own copy of `done`, and with it the result slot, for as
        // long as the system keeps the block.
        [[NSWorkspace sharedWorkspace] setDefaultApplicationAtURL:url
                                                toOpenContentType:uti
                                                completionHandler:^(NSError* error) {
                                                  if (error == nil)
                                                    done(std::nullopt);
                                                  else
                                                    done(to_text(error.localizedDescription));
                                                }];
      } else {
        done(std::string("macos-too-old"));
      }
    }
  }

  std::unique_ptr<Wakeup> make_wakeup() override { return std::make_unique<DispatchWakeup>(); }

  void write_standard_error(std::string_view bytes) override {
    @autoreleasepool {
      NSData* data = [NSData dataWithBytes:bytes.data() length:bytes.size()];
      // The error-returning form: a closed standard error must not raise an exception.
      [[NSFileHandle fileHandleWithStandardError] writeData:data error:nil];
    }
  }
};

}  // namespace

std::unique_ptr<Platform> make_system_platform() { return std::make_unique<MacPlatform>(); }

}  // namespace quavix::defaults
