// The PrintTicket provider: merge and validation of PrintTickets,
// PrintCapabilities and DEVMODE conversion for one printer. A printer is a PPD
// file registered under a name (PTRegisterPrinter), or the embedded generic
// 600 dpi laser printer that answers to kPTDefaultPrinterName.
//
// Streams: input tickets are read from their current position to their end;
// results are written at the output stream's current position, which is left
// at the end of what was written. Tickets are UTF-8 XML in the Print Schema
// framework namespace; lengths in them are microns.
// Error messages (BSTR*) are optional; when given they are set to null first
// and, on a failure, receive a message the caller frees with SysFreeString.
#pragma once

#include "platform/com/com.h"
#include "platform/ptprovider/devmode.h"
#include "platform/ptprovider/print_schema_names.h"

struct PTProvider;
typedef PTProvider* HPTPROVIDER;

enum EPrintTicketScope { kPTPageScope = 0, kPTDocumentScope = 1, kPTJobScope = 2 };
enum EDefaultDevmodeType { kUserDefaultDevmode = 0, kPrinterDefaultDevmode = 1 };

// Merge succeeded; the ticket needed no change to suit the printer.
constexpr HRESULT S_PT_NO_CONFLICT = 0x00040001;
// Merge succeeded; options the printer lacks were replaced by its defaults.
constexpr HRESULT S_PT_CONFLICT_RESOLVED = 0x00040002;
// The (base) ticket is not a valid PrintTicket.
constexpr HRESULT E_PRINTTICKET_FORMAT = MakeHresult(0x80040003);
// A PrintCapabilities document is not valid.
constexpr HRESULT E_PRINTCAPABILITIES_FORMAT = MakeHresult(0x80040004);
// The delta ticket of a merge is not a valid PrintTicket.
constexpr HRESULT E_DELTA_PRINTTICKET_FORMAT = MakeHresult(0x80040005);

// The name under which the embedded default printer is always available.
extern const WCHAR kPTDefaultPrinterName[];

// The private keywords namespace: its features pass through merging unchanged,
// and output tickets bind it to the prefix ns0000.
inline constexpr const WCHAR* kPTPrivateKeywordsNamespace = kPrivateKeywordsNamespaceUri;

// Registers (or replaces) the printer `name`, described by the PPD file at
// `ppdPath` (a UTF-16 file name), or by the embedded default description when
// ppdPath is null. Process-wide; providers already open keep the description
// they opened. Failures: E_INVALIDARG for an empty name;
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing file, E_ACCESSDENIED
// for one the process may not read, HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for
// a malformed one or one whose numbers make no sense (the message then reads
// "FILE:LINE: fault").
HRESULT PTRegisterPrinter(LPCWSTR name, LPCWSTR ppdPath, BSTR* errorMessage);
// Removes a registered printer; S_FALSE when it was not registered.
HRESULT PTUnregisterPrinter(LPCWSTR name);

// Opens a provider for a registered printer (or kPTDefaultPrinterName).
// version must be 1 or more. Unknown printer:
// HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME). The handle is owned by the
// caller and closed with PTCloseProvider.
HRESULT PTOpenProvider(LPCWSTR printerName, DWORD version, HPTPROVIDER* provider);
// Closes a provider handle; E_HANDLE for null.
HRESULT PTCloseProvider(HPTPROVIDER provider);

// Merges `delta` (may be null: validate `base` only) into `base` and writes the
// complete, valid ticket to `result`: the delta's root features, parameter
// inits and properties replace those of the same qualified name; options the
// printer lacks become its defaults (then S_PT_CONFLICT_RESOLVED, else
// S_PT_NO_CONFLICT); features of other namespaces pass through. `scope` limits
// the result: job keeps everything, document drops Job... keywords, page keeps
// only Page... keywords (names of other namespaces always stay).
// Bad base → E_PRINTTICKET_FORMAT, bad delta → E_DELTA_PRINTTICKET_FORMAT.
HRESULT PTMergeAndValidatePrintTicket(HPTPROVIDER provider, IStream* base, IStream* delta,
                                      EPrintTicketScope scope, IStream* result,
                                      BSTR* errorMessage);

// Writes the PrintCapabilities of the printer for `ticket` (null: the
// printer's default ticket) to `capabilities`. PageImageableSize describes the
// ticket's own media and orientation.
HRESULT PTGetPrintCapabilities(HPTPROVIDER provider, IStream* ticket, IStream* capabilities,
                               BSTR* errorMessage);

// Converts a ticket (null: no settings) to a DEVMODE, starting from the
// printer's defaults. *devmode is set to null first; on success it receives a
// record of *size bytes (public part and private tail), freed with
// PTReleaseMemory.
HRESULT PTConvertPrintTicketToDevMode(HPTPROVIDER provider, IStream* ticket,
                                      EDefaultDevmodeType baseType, EPrintTicketScope scope,
                                      ULONG* size, PDEVMODEW* devmode, BSTR* errorMessage);

// Writes the PrintTicket equivalent of a DEVMODE of `size` bytes (at least the
// public part; a private tail is used when present) to `ticket`. A record
// shorter than its dmSize + dmDriverExtra → E_INVALIDARG.
HRESULT PTConvertDevModeToPrintTicket(HPTPROVIDER provider, ULONG size, PDEVMODEW devmode,
                                      EPrintTicketScope scope, IStream* ticket);

// Writes the printer's default settings as a complete job PrintTicket.
HRESULT PTGetDefaultPrintTicket(HPTPROVIDER provider, IStream* ticket, BSTR* errorMessage);

// Frees memory the provider handed out (a DEVMODE). Null is accepted.
HRESULT PTReleaseMemory(void* buffer);
