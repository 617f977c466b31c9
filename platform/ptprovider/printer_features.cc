/*
 * Fits a print ticket to what a printer can do, and reads the fitted result back as plain
 * settings. A table of features drives the fitting: each row can make the printer's default option
 * and can judge, and at times complete, an option already in the ticket. FitTicketToPrinter runs
 * the table along with the copy count and the second bin, and DefaultTicket is the same pass over
 * an empty ticket. ReadTicketSettings turns a ticket into indexes and sizes, from which
 * ComputeImageableArea works out the printable area of the upright page. Fitting first matters,
 * because it writes the names and numbers that the reading step looks for.
 */
#include "platform/ptprovider/printer_features.h"

#include <algorithm>

namespace ptprovider {

// Indexed by Orientation, and positions found here are cast back to it, so the order must match
// that enum.
const char* const kOrientationNames[4] = {"Landscape", "Portrait", "ReverseLandscape",
                                          "ReversePortrait"};

namespace {

const char kCustomMediaSize[] = "CustomMediaSize";
const char kCopiesParameter[] = "JobCopiesAllDocuments";
// Position 1, Collated, is what DefaultCollate writes and what ReadTicketSettings tests for.
const char* const kCollateNames[2] = {"Uncollated", "Collated"};

// Replaces (or adds) the ScoredProperty `name` of `option` by one holding `value`.
void SetScoredInt(XmlNode* option, const char* name, int32_t value) {
  QName q = Psk(name);
  // The whole element is overwritten, not just its value, so nothing else the ticket had put
  // inside it remains.
  XmlNode fresh = WithValue("ScoredProperty", q, IntValue(value));
  if (XmlNode* existing = option->Child("ScoredProperty", &q))
    *existing = std::move(fresh);
  else
    option->children.push_back(std::move(fresh));
}

// A property that is missing and one that cannot be read as an integer both give the fallback, so
// callers that pass 0 cannot tell these cases from a stated 0.
int32_t ScoredInt(const XmlNode& option, const XmlNode& ticket, const char* name, int32_t fallback) {
  QName q = Psk(name);
  const XmlNode* sp = option.Child("ScoredProperty", &q);
  int32_t v = fallback;
  return sp && ReadIntValue(*sp, ticket, &v) ? v : fallback;
}

XmlNode FeatureWith(const char* feature, XmlNode option) {
  XmlNode f = PsfNamed("Feature", Psk(feature));
  f.children.push_back(std::move(option));
  return f;
}

// Index of a psk option name in a fixed list of names, or -1.
template <size_t N>
int IndexOfPsk(const QName* name, const char* const (&names)[N]) {
  // The namespace has to be psk, so a private name that happens to be spelled "Portrait" does not
  // count as the keyword. A null name, from an option without one, gives -1.
  if (!name || name->ns != kPskNamespaceUtf8) return -1;
  for (size_t i = 0; i < N; ++i)
    if (name->local == names[i]) return static_cast<int>(i);
  return -1;
}

// One feature the printer handles: how to make its default, and whether (after
// completing it) a selected option suits the printer.
struct DeviceFeature {
  const char* name;
  // 0 for page, 1 for document and 2 for job features. A default is added only when the scope
  // being fitted is at least this high.
  int scope;
  // Governs only absent features. One that is present in the ticket is checked whatever this says.
  bool addWhenMissing;
  XmlNode (*makeDefault)(const PrinterDescription&);
  // May rewrite the option when it accepts it, for instance to fill in the sizes that belong to
  // its name.
  bool (*fits)(const PrinterDescription&, XmlNode* option, const XmlNode& ticket);
};

// --- media size --------------------------------------------------------------
XmlNode DefaultMedia(const PrinterDescription& p) {
  return FeatureWith("PageMediaSize", MediaOption(p.media[p.defaultMedia]));
}

// Both ends of each range are allowed, and the sides are not exchanged to make a size fit. On the
// embedded printer 100000 x 200000 fits, while 300000 x 400000 is too wide for the 297000 limit.
bool CustomSizeFits(const PrinterDescription& p, int32_t w, int32_t h) {
  return p.customMedia && w >= p.customMinWidth && w <= p.customMaxWidth && h >= p.customMinHeight &&
         h <= p.customMaxHeight;
}

// Accepts an option in one of three ways: by a name the printer lists, by its dimensions when it
// has no name, or as a custom size within the printer's range.
bool MediaFits(const PrinterDescription& p, XmlNode* option, const XmlNode& ticket) {
  const QName* name = option->SchemaName();
  int index = -1;
  if (name && (name->ns == kPskNamespaceUtf8 || name->ns == kPrivateKeywordsNamespaceUtf8))
    index = p.FindMedia({name->local, name->ns == kPrivateKeywordsNamespaceUtf8});
  int32_t w = ScoredInt(*option, ticket, "MediaSizeWidth", 0);
  int32_t h = ScoredInt(*option, ticket, "MediaSizeHeight", 0);
  // Dimensions identify a listed size only for an option without a name. A named one is never
  // turned into a different listed size because its numbers happen to agree.
  if (index < 0 && !name && w > 0 && h > 0) index = p.FindMediaBySize(w, h);
  if (index >= 0) {
    const MediaSize& m = p.media[static_cast<size_t>(index)];
    option->SetSchemaName(ToQName(m.name));
    // Paper fed transversely travels with its sides exchanged: a ticket that
    // states the printer's size turned keeps it, so that what comes after
    // sees the paper as it goes through the printer.
    const bool turned = name && w == m.height && h == m.width && w != h;
    // Apart from the turned case, the printer's own numbers win: ISOA4 stated as 200000 x 200000
    // becomes 210000 x 297000, while 297000 x 210000 stays as it is.
    SetScoredInt(option, "MediaSizeWidth", turned ? m.height : m.width);
    SetScoredInt(option, "MediaSizeHeight", turned ? m.width : m.height);
    return true;
  }
  // A size of the ticket's own (CustomMediaSize, or a private name the printer
  // does not list) is kept when the printer takes custom sizes of that extent.
  bool customName = !name || (name->ns == kPskNamespaceUtf8 && name->local == kCustomMediaSize) ||
                    name->ns == kPrivateKeywordsNamespaceUtf8;
  // A psk size the printer does not list is refused here even if its extent would fit the custom
  // range. Dimensions missing from the ticket arrive as 0 and fail any positive minimum.
  return customName && CustomSizeFits(p, w, h);
}

// --- orientation -------------------------------------------------------------
XmlNode DefaultOrientation(const PrinterDescription&) {
  return FeatureWith("PageOrientation", NamedOption(Psk(kOrientationNames[kPortrait])));
}

bool OrientationFits(const PrinterDescription&, XmlNode* option, const XmlNode&) {
  return IndexOfPsk(option->SchemaName(), kOrientationNames) >= 0;
}

// --- resolution --------------------------------------------------------------
XmlNode DefaultResolution(const PrinterDescription& p) {
  return FeatureWith("PageResolution", ResolutionOption(p.resolutions[p.defaultResolution]));
}

// A private name is looked up by name and an unnamed option by its two numbers. An option with any
// other name is refused, even when its numbers match a resolution of the printer.
bool ResolutionFits(const PrinterDescription& p, XmlNode* option, const XmlNode& ticket) {
  const QName* name = option->SchemaName();
  int index = name && name->ns == kPrivateKeywordsNamespaceUtf8 ? p.FindResolutionByName({name->local, true}) : -1;
  if (index < 0 && !name)
    index = p.FindResolution(ScoredInt(*option, ticket, "ResolutionX", 0),
                             ScoredInt(*option, ticket, "ResolutionY", 0));
  if (index < 0) return false;
  const Resolution& r = p.resolutions[static_cast<size_t>(index)];
  option->SetSchemaName(ToQName(r.name()));
  // ReadTicketSettings finds the resolution by these numbers and not by name, so they must be
  // written even when the name alone was enough to match. A ticket that states just
  // ns0000:Resolution600x600 leaves here with 600 in both.
  SetScoredInt(option, "ResolutionX", r.x);
  SetScoredInt(option, "ResolutionY", r.y);
  return true;
}

// --- input bin ---------------------------------------------------------------
XmlNode DefaultBin(const PrinterDescription& p) {
  return FeatureWith("PageInputBin", NamedOption(ToQName(p.bins[p.defaultBin].name)));
}

bool BinFits(const PrinterDescription& p, XmlNode* option, const XmlNode&) {
  const QName* name = option->SchemaName();
  // Without the namespace test, a name from some third namespace would be looked up as if it were
  // a psk keyword, since OptionName knows only private or not.
  return name && (name->ns == kPskNamespaceUtf8 || name->ns == kPrivateKeywordsNamespaceUtf8) &&
         p.FindBin({name->local, name->ns == kPrivateKeywordsNamespaceUtf8}) >= 0;
}

// --- colour ------------------------------------------------------------------
XmlNode DefaultColor(const PrinterDescription& p) {
  return FeatureWith("PageOutputColor", NamedOption(Psk(kColorOptionNames[p.defaultColor])));
}

// Only Color depends on the printer; Grayscale and Monochrome fit every one.
bool ColorFits(const PrinterDescription& p, XmlNode* option, const XmlNode&) {
  int c = IndexOfPsk(option->SchemaName(), kColorOptionNames);
  return c >= 0 && p.SupportsColor(static_cast<ColorOption>(c));
}

// --- duplex ------------------------------------------------------------------
XmlNode DefaultJobDuplex(const PrinterDescription& p) {
  return FeatureWith("JobDuplexAllDocumentsContiguously",
                     NamedOption(Psk(kDuplexOptionNames[p.defaultDuplex])));
}
XmlNode DefaultDocumentDuplex(const PrinterDescription& p) {
  return FeatureWith("DocumentDuplex", NamedOption(Psk(kDuplexOptionNames[p.defaultDuplex])));
}

// Two-sided printing without a duplex unit is possible only by hand: the
// option must ask for manual duplex.
bool DuplexFits(const PrinterDescription& p, XmlNode* option, const XmlNode&) {
  int d = IndexOfPsk(option->SchemaName(), kDuplexOptionNames);
  if (d < 0) return false;
  // With a duplex unit any of the three options fits, whatever DuplexMode says; the property
  // matters only from here on.
  if (d == kOneSided || p.duplex) return true;
  QName mode = Psk("DuplexMode");
  const XmlNode* sp = option->Child("ScoredProperty", &mode);
  std::string value;
  return sp && ReadTextValue(*sp, &value) && value == "Manual";
}

// --- collation ---------------------------------------------------------------
XmlNode DefaultCollate(const PrinterDescription&) {
  return FeatureWith("JobCollateAllDocuments", NamedOption(Psk(kCollateNames[1])));
}

bool CollateFits(const PrinterDescription&, XmlNode* option, const XmlNode&) {
  return IndexOfPsk(option->SchemaName(), kCollateNames) >= 0;
}

// Missing features are appended to the ticket in the order of these rows. DocumentDuplex is
// checked when a ticket has it but never added, so the job-wide feature alone carries the duplex
// default.
const DeviceFeature kDeviceFeatures[] = {
    {"PageMediaSize", 0, true, DefaultMedia, MediaFits},
    {"PageOrientation", 0, true, DefaultOrientation, OrientationFits},
    {"PageResolution", 0, true, DefaultResolution, ResolutionFits},
    {"PageInputBin", 0, true, DefaultBin, BinFits},
    {"PageOutputColor", 0, true, DefaultColor, ColorFits},
    {"DocumentDuplex", 1, false, DefaultDocumentDuplex, DuplexFits},
    {"JobDuplexAllDocumentsContiguously", 2, true, DefaultJobDuplex, DuplexFits},
    {"JobCollateAllDocuments", 2, true, DefaultCollate, CollateFits},
};

XmlNode CopiesParameter(int32_t copies) {
  return WithValue("ParameterInit", Psk(kCopiesParameter), IntValue(copies));
}

// Fits one feature; returns true when its option had to be replaced.
bool FitFeature(const PrinterDescription& p, const DeviceFeature& f, int scope, XmlNode* ticket) {
  QName name = Psk(f.name);
  XmlNode* feature = ticket->Child("Feature", &name);
  if (!feature) {
    // Adding a default is not reported as a replacement, because the ticket had asked for nothing
    // that was refused.
    if (f.addWhenMissing && f.scope <= scope) ticket->children.push_back(f.makeDefault(p));
    return false;
  }
  XmlNode* option = feature->Child("Option");
  // A false result does not mean the ticket is unchanged, as the check may have completed the
  // option in place. A feature without an option falls through and gets the default.
  if (option && f.fits(p, option, *ticket)) return false;
  *feature = f.makeDefault(p);
  return true;
}

// Brings the count into 1 to maxCopies: with a limit of 999, 5000 becomes 999 and 0 becomes 1. A
// value that cannot be read becomes 1. Each of these counts as a replacement, whereas adding the
// missing parameter, done at job scope only, does not.
bool FitCopies(const PrinterDescription& p, int scope, XmlNode* ticket) {
  QName name = Psk(kCopiesParameter);
  XmlNode* init = ticket->Child("ParameterInit", &name);
  if (!init) {
    if (scope >= 2) ticket->children.push_back(CopiesParameter(1));
    return false;
  }
  int32_t copies = 0;
  bool readable = ReadIntValue(*init, *ticket, &copies);
  int32_t fitted = readable ? std::clamp<int32_t>(copies, 1, p.maxCopies) : 1;
  if (readable && fitted == copies) return false;
  *init = CopiesParameter(fitted);
  return true;
}

// The fallback covers a missing feature, a missing option and a name the index function does not
// know. Since index is a plain function pointer, the lambdas passed to it cannot capture anything.
int OptionIndexOr(const XmlNode& ticket, const char* feature, int fallback,
                  int (*index)(const QName*)) {
  QName name = Psk(feature);
  const XmlNode* f = ticket.Child("Feature", &name);
  const XmlNode* option = f ? f->Child("Option") : nullptr;
  int i = option ? index(option->SchemaName()) : -1;
  return i >= 0 ? i : fallback;
}

}  // namespace

XmlNode NamedOption(const QName& name) { return PsfNamed("Option", name); }

XmlNode MediaOption(const MediaSize& media) {
  XmlNode option = NamedOption(ToQName(media.name));
  SetScoredInt(&option, "MediaSizeWidth", media.width);
  SetScoredInt(&option, "MediaSizeHeight", media.height);
  return option;
}

XmlNode ResolutionOption(const Resolution& resolution) {
  XmlNode option = NamedOption(ToQName(resolution.name()));
  SetScoredInt(&option, "ResolutionX", resolution.x);
  SetScoredInt(&option, "ResolutionY", resolution.y);
  return option;
}

namespace {

// The driver's JobInput2ndBin names a bin of this printer or SameTray;
// another bin becomes SameTray (every sheet from its page's own bin).
bool FitSecondBin(const PrinterDescription& printer, XmlNode* ticket) {
  QName name = PrivateName("JobInput2ndBin");
  XmlNode* feature = ticket->Child("Feature", &name);
  if (!feature) return false;
  XmlNode* option = feature->Child("Option");
  const QName* bin = option ? option->SchemaName() : nullptr;
  if (bin && bin->ns == kPrivateKeywordsNamespaceUtf8 && bin->local == "SameTray") return false;
  // The second bin follows the same rule as PageInputBin. A feature that is absent is left absent,
  // so this function never adds one.
  if (option && BinFits(printer, option, *ticket)) return false;
  *feature = PsfNamed("Feature", name);
  feature->children.push_back(NamedOption(PrivateName("SameTray")));
  return true;
}

}  // namespace

bool FitTicketToPrinter(const PrinterDescription& printer, int scope, XmlNode* ticket) {
  bool replaced = FitSecondBin(printer, ticket);
  // The |= evaluates its right side every time, so all features are fitted even after one has been
  // replaced; a short-circuiting || would skip the rest.
  for (const DeviceFeature& f : kDeviceFeatures) replaced |= FitFeature(printer, f, scope, ticket);
  replaced |= FitCopies(printer, scope, ticket);
  return replaced;
}

XmlNode DefaultTicket(const PrinterDescription& printer) {
  XmlNode ticket = PsfElement("PrintTicket");
  XmlAttr version;
  version.name = {"", "version"};
  version.value = "1";
  ticket.attrs.push_back(version);
  // Nothing is in the ticket yet, so this only adds: job scope takes in the lower ones too, giving
  // every row marked addWhenMissing and a copy count of 1.
  FitTicketToPrinter(printer, 2, &ticket);
  return ticket;
}

// Leaves the ticket as it is and starts each choice from the printer's default, so a missing or
// unknown option still yields usable settings. It also takes tickets that were not fitted, but
// then matches less: an unnamed paper size, for example, is not compared with the printer's list.
TicketSettings ReadTicketSettings(const PrinterDescription& p, const XmlNode& ticket) {
  TicketSettings s;
  const MediaSize& fallback = p.media[p.defaultMedia];
  s.mediaIndex = static_cast<int>(p.defaultMedia);
  s.mediaName = fallback.name;
  s.mediaWidth = fallback.width;
  s.mediaHeight = fallback.height;
  QName mediaFeature = Psk("PageMediaSize");
  const XmlNode* f = ticket.Child("Feature", &mediaFeature);
  const XmlNode* option = f ? f->Child("Option") : nullptr;
  if (option) {
    const QName* name = option->SchemaName();
    OptionName n = name ? OptionName{name->local, name->ns == kPrivateKeywordsNamespaceUtf8} : OptionName{kCustomMediaSize, false};
    int index = p.FindMedia(n);
    int32_t w = ScoredInt(*option, ticket, "MediaSizeWidth", 0);
    int32_t h = ScoredInt(*option, ticket, "MediaSizeHeight", 0);
    if (index >= 0) {
      // The size comes from the printer's list, in portrait sense, even when the ticket states the
      // sides exchanged. Turning is left to ComputeImageableArea.
      const MediaSize& m = p.media[static_cast<size_t>(index)];
      s.mediaIndex = index;
      s.mediaName = m.name;
      s.mediaWidth = m.width;
      s.mediaHeight = m.height;
    } else if (w > 0 && h > 0) {
      // The index -1 marks a size of the ticket's own and makes ComputeImageableArea use the
      // custom margins. If either dimension is missing or not positive, the default paper set
      // above stays.
      s.mediaIndex = -1;
      s.mediaName = n;
      s.mediaWidth = w;
      s.mediaHeight = h;
    }
  }
  s.orientation = static_cast<Orientation>(OptionIndexOr(ticket, "PageOrientation", kPortrait,
      [](const QName* n) { return IndexOfPsk(n, kOrientationNames); }));
  // Only the job-wide feature is read; a DocumentDuplex option in the ticket has no effect on
  // these settings.
  s.duplex = static_cast<DuplexOption>(OptionIndexOr(ticket, "JobDuplexAllDocumentsContiguously",
      p.defaultDuplex, [](const QName* n) { return IndexOfPsk(n, kDuplexOptionNames); }));
  if (s.duplex != kOneSided) {
    QName duplexFeature = Psk("JobDuplexAllDocumentsContiguously"), mode = Psk("DuplexMode");
    const XmlNode* feature = ticket.Child("Feature", &duplexFeature);
    const XmlNode* duplexOption = feature ? feature->Child("Option") : nullptr;
    const XmlNode* sp = duplexOption ? duplexOption->Child("ScoredProperty", &mode) : nullptr;
    std::string value;
    // Set whenever the ticket asks for it, even on a printer that has a duplex unit.
    s.manualDuplex = sp && ReadTextValue(*sp, &value) && value == "Manual";
  }
  s.color = static_cast<ColorOption>(OptionIndexOr(ticket, "PageOutputColor", p.defaultColor,
      [](const QName* n) { return IndexOfPsk(n, kColorOptionNames); }));
  s.collate = OptionIndexOr(ticket, "JobCollateAllDocuments", 1,
      [](const QName* n) { return IndexOfPsk(n, kCollateNames); }) == 1;

  s.resolutionIndex = static_cast<int>(p.defaultResolution);
  QName resFeature = Psk("PageResolution");
  f = ticket.Child("Feature", &resFeature);
  option = f ? f->Child("Option") : nullptr;
  if (option) {
    // An option that gives only a name reads as 0 x 0 here and leaves the default, which is why
    // ResolutionFits writes both numbers.
    int index = p.FindResolution(ScoredInt(*option, ticket, "ResolutionX", 0),
                                 ScoredInt(*option, ticket, "ResolutionY", 0));
    if (index >= 0) s.resolutionIndex = index;
  }

  s.binIndex = static_cast<int>(p.defaultBin);
  QName binFeature = Psk("PageInputBin");
  f = ticket.Child("Feature", &binFeature);
  option = f ? f->Child("Option") : nullptr;
  const QName* binName = option ? option->SchemaName() : nullptr;
  if (binName) {
    int index = p.FindBin({binName->local, binName->ns == kPrivateKeywordsNamespaceUtf8});
    if (index >= 0) s.binIndex = index;
  }

  QName copies = Psk(kCopiesParameter);
  const XmlNode* init = ticket.Child("ParameterInit", &copies);
  int32_t n = 1;
  // Clamped here as well, so a ticket that was not fitted cannot bring in a count outside the
  // printer's range.
  if (init && ReadIntValue(*init, ticket, &n)) s.copies = std::clamp<int32_t>(n, 1, p.maxCopies);
  return s;
}

ImageableArea ComputeImageableArea(const PrinterDescription& p, const TicketSettings& s) {
  Margins m = s.mediaIndex >= 0 ? p.media[static_cast<size_t>(s.mediaIndex)].margins : p.customMargins;
  // The sheet turned so that the page reads upright: Landscape turns the
  // content a quarter counter-clockwise, so the sheet's left edge is on top.
  Margins o = m;
  int32_t w = s.mediaWidth, h = s.mediaHeight;
  // With sheet margins left 1000, top 2000, right 3000 and bottom 4000 on 210000 x 297000,
  // Landscape gives a 297000 x 210000 page with origin (4000, 1000), and ReverseLandscape one with
  // origin (2000, 3000). Both have an extent of 291000 x 206000. Margins and sides must be turned
  // together, or the extent would subtract the margins of the wrong edges.
  switch (s.orientation) {
    case kPortrait: break;
    case kLandscape: o = {m.bottom, m.left, m.top, m.right}; std::swap(w, h); break;
    case kReverseLandscape: o = {m.top, m.right, m.bottom, m.left}; std::swap(w, h); break;
    case kReversePortrait: o = {m.right, m.bottom, m.left, m.top}; break;
  }
  ImageableArea a;
  a.width = w;
  a.height = h;
  a.originX = o.left;
  a.originY = o.top;
  // Margins wider than a small sheet give an extent of 0 instead of a negative one.
  a.extentX = std::max<int32_t>(0, w - o.left - o.right);
  a.extentY = std::max<int32_t>(0, h - o.top - o.bottom);
  return a;
}

}  // namespace ptprovider
