// Job settings asked for on the xpsprint command line, written into the job
// PrintTicket: the PrintTicket of the FixedDocumentSequence, which every
// filter merges into the tickets of the documents and pages below it.
#pragma once

#include <string>

struct JobTicketOptions {
  enum class Mirror { kNone, kWidth, kHeight };
  Mirror mirror = Mirror::kNone;  // --mirror width|height: psk:PageMirrorImage
  bool upsideDown = false;        // --upside-down: private PageReverseImage On
  bool cutOutLines = false;       // --cut-out-lines: private PagePoster sub-feature PagePrintCutOutLine On
  bool transverse = false;        // --transverse: private PageMediaSizeData TransverseMode On
  enum class Duplex { kNone, kOneSided, kLongEdge, kShortEdge };
  Duplex duplex = Duplex::kNone;  // --duplex: psk:JobDuplexAllDocumentsContiguously
  bool manualDuplex = false;      // --manual-duplex: the duplex option's DuplexMode "Manual"
  std::string resolution;         // --resolution DPI (decimal): psk:PageResolution ("": not set)
  enum class Color { kNone, kColor, kGrayscale, kMonochrome };
  Color color = Color::kNone;     // --color: psk:PageOutputColor

  // Whether any option was given (no ticket is touched otherwise).
  bool Any() const {
    return mirror != Mirror::kNone || upsideDown || cutOutLines || transverse || duplex != Duplex::kNone ||
           !resolution.empty() || color != Color::kNone;
  }
};

// The value of --mirror: "width" or "height". False for anything else.
bool ParseMirrorOption(const std::string& value, JobTicketOptions::Mirror* mirror);
// --duplex: "none", "long-edge" or "short-edge"; --color: "color", "grayscale"
// or "monochrome". False for anything else.
bool ParseDuplexOption(const std::string& value, JobTicketOptions::Duplex* duplex);
bool ParseColorOption(const std::string& value, JobTicketOptions::Color* color);

// Writes the options into `ticket` (PrintTicket XML; empty when the sequence
// has none, which starts a new ticket) and returns the new XML in *out. A
// feature the options set replaces the feature of the same name; a property
// or a feature holding sub-settings keeps the sub-settings the options do not
// set. Namespace prefixes the ticket lacks are declared on its root. Returns
// false, with *error saying why, when the ticket is not a readable
// PrintTicket (not XML, a DTD, another root).
bool ExtendJobTicket(const std::string& ticket, const JobTicketOptions& options, std::string* out,
                     std::string* error);
