// MFStartup and MFShutdown: whether the media platform is started in this process.
#ifndef FRAMEWRITER_PLATFORM_COMPAT_MEDIA_PLATFORMSTARTUP_H
#define FRAMEWRITER_PLATFORM_COMPAT_MEDIA_PLATFORMSTARTUP_H

namespace compat {

// True while MFStartup has succeeded more often than MFShutdown, on any thread. The operations
// that create platform objects answer MF_E_PLATFORM_NOT_INITIALIZED while it is false.
bool IsPlatformStarted();

}  // namespace compat

#endif  // FRAMEWRITER_PLATFORM_COMPAT_MEDIA_PLATFORMSTARTUP_H
