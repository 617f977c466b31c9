// What the ticket targets share: the default printer's provider and its
// default ticket, and a filter's ticket services started on them, made once.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "framework/testing/memory_streams.h"
#include "fuzz/fuzz_support.h"
#include "platform/ptprovider/prntvpt.h"
#include "printticket/print_ticket_manager.h"

namespace fuzzing {

struct TicketServices {
  HPTPROVIDER provider = nullptr;
  std::string defaultTicket;
  CPrintTicketManager manager;

  TicketServices() {
    if (FAILED(PTOpenProvider(kPTDefaultPrinterName, 1, &provider))) std::abort();
    CComPtr<IStream> ticket = EmptyStream();
    if (FAILED(PTGetDefaultPrintTicket(provider, ticket, nullptr))) std::abort();
    Rewind(ticket);
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(ticket->Read(buffer, sizeof buffer, &got)) && got > 0) defaultTicket.append(buffer, got);
    CComPtr<IPrintReadStream> user;
    user.Attach(new pipeline_doubles::CMemoryReadStream(std::make_shared<const std::string>(defaultTicket)));
    if (FAILED(manager.Initialize(user, CComBSTR(kPTDefaultPrinterName)))) std::abort();
  }

  static TicketServices& Get() {
    static TicketServices* services = new TicketServices;  // lives to the end of the process
    return *services;
  }
};

// A DOM document loaded from the bytes, null when they are not one.
inline CComPtr<IXMLDOMDocument2> LoadTicket(const void* data, size_t size) {
  CComPtr<IXMLDOMDocument2> doc;
  CComPtr<IStream> stream = StreamOf(data, size);
  if (FAILED(CPrintTicketManager::LoadDom(stream, &doc))) doc.Release();
  return doc;
}

}  // namespace fuzzing
