#pragma once
// The bundle identifiers of the video plug-ins. A plug-in names its own bundle to the framework
// (Zorbine::ResourceAccess::SetBundleID) as the first thing its plug-in object does, so that its
// resources and preferences come from its bundle rather than the host's.
constexpr const char* kOrvoVideoBundleID = "com.orvo.cmio.orvovideo";
constexpr const char* kOrvoVOutBundleID = "com.orvo.OrvoVideo.components";
constexpr const char* kOpenIOOrvoBundleID = "com.orvo.OrvoVideo.AvidPlugIn";
constexpr const char* kQNVideoPlugInBundleID = "com.orvo.OrvoVideo.QNVideoPlugIn";
