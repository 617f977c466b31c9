// Asynchronous print notifications: the channel through which a filter asks
// the print system's user-interface host, on the desktop of the user who
// printed, to run a module's entry point (a "customUI" request), and the
// data objects that carry such a request.
#pragma once

#include "platform/com/com.h"

enum PrintAsyncNotifyUserFilter : DWORD { kPerUser = 0, kAllUsers = 1 };
enum PrintAsyncNotifyConversationStyle : DWORD { kBiDirectional = 0, kUniDirectional = 1 };
typedef GUID PrintAsyncNotificationType;

// The namespace of the user-interface request documents (version 1).
inline constexpr const char* kAsyncUiRequestNamespace = "http://schemas.ombra.example/printing/asyncui/v1/request";

// One notification: AcquireData hands out the bytes, their size and the
// notification type (borrowed until ReleaseData).
struct IPrintAsyncNotifyDataObject : IUnknown {
  virtual HRESULT AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type) = 0;
  virtual HRESULT ReleaseData() = 0;
};
COM_INTERFACE_ID(IPrintAsyncNotifyDataObject, IID_IPrintAsyncNotifyDataObject);

struct IPrintAsyncNotifyChannel : IUnknown {
  // Delivers a notification; the channel keeps a reference while it needs it.
  virtual HRESULT SendNotification(IPrintAsyncNotifyDataObject* data) = 0;
  virtual HRESULT CloseChannel(IPrintAsyncNotifyDataObject* data) = 0;
};
COM_INTERFACE_ID(IPrintAsyncNotifyChannel, IID_IPrintAsyncNotifyChannel);

// What the sender is told about its channel.
struct IPrintAsyncNotifyCallback : IUnknown {
  virtual HRESULT OnEventNotify(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) = 0;
  virtual HRESULT ChannelClosed(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) = 0;
};
COM_INTERFACE_ID(IPrintAsyncNotifyCallback, IID_IPrintAsyncNotifyCallback);

// The print system's notification service for one printer (from the print
// class object factory).
struct IPrintAsyncNotify : IUnknown {
  virtual HRESULT CreatePrintAsyncNotifyChannel(ULONG jobId, PrintAsyncNotificationType* type,
                                                PrintAsyncNotifyUserFilter filter,
                                                PrintAsyncNotifyConversationStyle style,
                                                IPrintAsyncNotifyCallback* callback,
                                                IPrintAsyncNotifyChannel** channel) = 0;
};
COM_INTERFACE_ID(IPrintAsyncNotify, IID_IPrintAsyncNotify);
