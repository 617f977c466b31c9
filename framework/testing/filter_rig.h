// Everything a filter object needs around it for one job, made of the
// in-memory doubles: a scripted provider, a recording consumer, the
// communicator that hands them out, a property bag and a manager control.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "framework/testing/memory_parts.h"
#include "framework/testing/memory_property_bag.h"
#include "framework/testing/recording_consumer.h"
#include "framework/testing/recording_manager_control.h"
#include "framework/testing/scripted_provider.h"
#include "framework/testing/test_communicator.h"

namespace pipeline_doubles {

// A job's parts as a provider hands them over: the XPS document, the
// sequence, then each document followed by its pages. Part names follow the
// usual package layout ("/Documents/2/Pages/3.fpage").
struct ScriptedJob {
  CComPtr<CMemoryXpsDocument> xpsDocument;
  CComPtr<CMemoryFixedDocumentSequence> sequence;
  std::vector<CComPtr<CMemoryFixedDocument>> documents;
  std::vector<CComPtr<CMemoryFixedPage>> pages;  // all pages, in job order
  std::vector<CComPtr<IUnknown>> parts;          // everything, in hand-out order
};

// A job of documents with the given numbers of pages; each page's markup is
// an empty FixedPage of 816 x 1056 XPS units.
ScriptedJob MakeJob(std::initializer_list<int> pagesPerDocument);

struct FilterRig {
  // The property bag holds "PrinterName" = kPrinterName (registered with the
  // PrintTicket provider as its embedded printer), "PrintJobId" = kJobId and
  // "PerUserPrintTicket" = a stream factory over that printer's default ticket.
  FilterRig();

  // Adds every part of `job` to the provider.
  void Script(const ScriptedJob& job);
  // InitializeFilter with the rig's communicator, bag and control.
  HRESULT Initialize(IPrintPipelineFilter* filter);
  // Initialize, then StartOperation; the first failure is returned.
  HRESULT Run(IPrintPipelineFilter* filter);

  static constexpr const WCHAR* kPrinterName = u"Test Printer";
  static constexpr LONG kJobId = 7;
  // The user's default ticket the rig hands out (UTF-8).
  static const std::string& DefaultTicket();

  CComPtr<CScriptedProvider> provider;
  CComPtr<CRecordingConsumer> consumer;
  CComPtr<CTestCommunicator> communicator;
  CComPtr<CMemoryPropertyBag> bag;
  CComPtr<CRecordingManagerControl> control;
};

}  // namespace pipeline_doubles
