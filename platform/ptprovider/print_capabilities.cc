/*
 * Builds the PrintCapabilities XML tree for one printer. The small helpers make single properties,
 * options, features and parameter definitions as XmlNode values; the Add functions combine them
 * and append the results to the root node in a fixed order: media, device features, layout
 * features, imageable area. What is offered comes from the PrinterDescription or from fixed lists,
 * while the ticket settings affect only the imageable area. Nodes are passed by value and moved
 * into their parent, so each has to be complete before it is appended.
 */
#include "platform/ptprovider/print_capabilities.h"

#include <initializer_list>
#include <string>

namespace ptprovider {

namespace {

XmlNode StringProperty(const QName& name, const std::string& value) {
  return WithValue("Property", name, StringValue(value));
}
XmlNode IntProperty(const QName& name, int32_t value) { return WithValue("Property", name, IntValue(value)); }

XmlNode DisplayName(const std::string& text) { return StringProperty(Psk("DisplayName"), text); }

// Starts a feature with the two properties that every feature here carries; callers append the
// options after them. With privateName the name is made by PrivateName instead of Psk, for
// features that are not print schema keywords.
XmlNode Feature(const char* name, const char* displayName, bool privateName = false) {
  XmlNode f = PsfNamed("Feature", privateName ? PrivateName(name) : Psk(name));
  f.children.push_back(WithValue("Property", Psf("SelectionType"), QNameValue(Psk("PickOne"))));
  f.children.push_back(DisplayName(displayName));
  return f;
}

XmlNode Labelled(XmlNode option, const std::string& displayName) {
  // Put in front, so that the label precedes any properties the option already has, such as those
  // from MediaOption or ResolutionOption.
  option.children.insert(option.children.begin(), DisplayName(displayName));
  return option;
}

// Describes an integer that a ticket may supply, with its range, default and unit. min, max and
// def are counted in `unit`, and Multiple 1 allows every whole number in the range.
XmlNode ParameterDef(const char* name, int32_t min, int32_t max, int32_t def, const char* unit) {
  XmlNode d = PsfNamed("ParameterDef", Psk(name));
  d.children.push_back(WithValue("Property", Psf("DataType"), QNameValue(Xsd("integer"))));
  d.children.push_back(IntProperty(Psf("DefaultValue"), def));
  d.children.push_back(IntProperty(Psf("MinValue"), min));
  d.children.push_back(IntProperty(Psf("MaxValue"), max));
  d.children.push_back(IntProperty(Psf("Multiple"), 1));
  d.children.push_back(WithValue("Property", Psf("Mandatory"), QNameValue(Psk("Conditional"))));
  d.children.push_back(StringProperty(Psf("UnitType"), unit));
  return d;
}

// A scored property whose value is not fixed but taken from a parameter. `parameter` must be the
// exact name given to a ParameterDef, or the reference points to nothing.
XmlNode ScoredRef(const char* name, const char* parameter) {
  XmlNode sp = PsfNamed("ScoredProperty", Psk(name));
  sp.children.push_back(PsfNamed("ParameterRef", Psk(parameter)));
  return sp;
}

XmlNode ScoredInt(const char* name, int32_t value) {
  return WithValue("ScoredProperty", Psk(name), IntValue(value));
}

// A feature whose options are psk keywords without further properties.
XmlNode KeywordFeature(const char* name, const char* displayName,
                       std::initializer_list<const char*> options) {
  XmlNode f = Feature(name, displayName);
  // The keyword serves as its own label, so "Collated" is both the option's name and the text
  // shown for it.
  for (const char* o : options) f.children.push_back(Labelled(NamedOption(Psk(o)), o));
  return f;
}

void AddMedia(const PrinterDescription& p, XmlNode* caps) {
  XmlNode f = Feature("PageMediaSize", "Paper Size");
  for (const MediaSize& m : p.media) f.children.push_back(Labelled(MediaOption(m), m.displayName));
  if (p.customMedia) {
    XmlNode custom = Labelled(NamedOption(Psk("CustomMediaSize")), "Custom Size");
    // These two names must match the ParameterDef nodes added below under the same p.customMedia
    // condition; change them together.
    custom.children.push_back(ScoredRef("MediaSizeWidth", "PageMediaSizeMediaSizeWidth"));
    custom.children.push_back(ScoredRef("MediaSizeHeight", "PageMediaSizeMediaSizeHeight"));
    f.children.push_back(std::move(custom));
  }
  caps->children.push_back(std::move(f));
  if (p.customMedia) {
    // The default paper supplies the starting width and height of a custom size. p.defaultMedia
    // must be a valid index into p.media, since operator[] does not check it.
    const MediaSize& d = p.media[p.defaultMedia];
    // The definitions go beside the feature, directly under the root, and not inside the option
    // that refers to them.
    caps->children.push_back(ParameterDef("PageMediaSizeMediaSizeWidth", p.customMinWidth,
                                          p.customMaxWidth, d.width, "microns"));
    caps->children.push_back(ParameterDef("PageMediaSizeMediaSizeHeight", p.customMinHeight,
                                          p.customMaxHeight, d.height, "microns"));
  }
}

void AddDevice(const PrinterDescription& p, XmlNode* caps) {
  caps->children.push_back(KeywordFeature("PageOrientation", "Orientation",
      {kOrientationNames[kPortrait], kOrientationNames[kLandscape],
       kOrientationNames[kReversePortrait], kOrientationNames[kReverseLandscape]}));

  XmlNode res = Feature("PageResolution", "Resolution");
  for (const Resolution& r : p.resolutions) {
    // Equal values are shown once: 600 by 600 becomes "600 dpi", 600 by 1200 becomes "600 x 1200
    // dpi".
    std::string label = r.x == r.y ? std::to_string(r.x) + " dpi"
                                   : std::to_string(r.x) + " x " + std::to_string(r.y) + " dpi";
    res.children.push_back(Labelled(ResolutionOption(r), label));
  }
  caps->children.push_back(std::move(res));

  XmlNode bins = Feature("PageInputBin", "Paper Source");
  for (const InputBin& b : p.bins) bins.children.push_back(Labelled(NamedOption(ToQName(b.name)), b.displayName));
  caps->children.push_back(std::move(bins));
  // The bin of every sheet after the job's first: one of the same bins, or
  // each page's own (SameTray).
  XmlNode second = Feature("JobInput2ndBin", "Paper Source After the First Sheet", true);
  // The private SameTray option comes first, ahead of the printer's bins, which repeat the names
  // and labels used for PageInputBin.
  second.children.push_back(Labelled(NamedOption(PrivateName("SameTray")), "Same as the First Sheet"));
  for (const InputBin& b : p.bins) second.children.push_back(Labelled(NamedOption(ToQName(b.name)), b.displayName));
  caps->children.push_back(std::move(second));

  XmlNode color = Feature("PageOutputColor", "Output Color");
  // Relies on the order of the color constants, which also index kColorOptionNames: a color
  // printer starts at kColor, any other at kGrayscale, and both run up to and including
  // kMonochrome. A constant added between them would be offered too.
  for (int c = p.color ? kColor : kGrayscale; c <= kMonochrome; ++c)
    color.children.push_back(Labelled(NamedOption(Psk(kColorOptionNames[c])), kColorOptionNames[c]));
  caps->children.push_back(std::move(color));

  // Without a duplex unit, two-sided printing is offered as manual duplex.
  for (const char* name : {"JobDuplexAllDocumentsContiguously", "DocumentDuplex"}) {
    XmlNode f = Feature(name, "Two-Sided Printing");
    for (int d = kOneSided; d <= kTwoSidedShortEdge; ++d) {
      XmlNode option = Labelled(NamedOption(Psk(kDuplexOptionNames[d])), kDuplexOptionNames[d]);
      // One-sided output needs no duplexing, so it never carries DuplexMode; with a duplex unit
      // the two-sided options go without it as well.
      if (d != kOneSided && !p.duplex)
        option.children.push_back(WithValue("ScoredProperty", Psk("DuplexMode"), StringValue("Manual")));
      f.children.push_back(std::move(option));
    }
    caps->children.push_back(std::move(f));
  }

  caps->children.push_back(KeywordFeature("JobCollateAllDocuments", "Collate", {"Collated", "Uncollated"}));
  // Copies run from 1 to the printer's own maximum, with 1 as the default.
  caps->children.push_back(ParameterDef("JobCopiesAllDocuments", 1, p.maxCopies, 1, "copies"));
}

// Features the filters carry out for every printer.
void AddLayout(XmlNode* caps) {
  XmlNode nup = Feature("JobNUpAllDocumentsContiguously", "Pages per Sheet");
  for (int n : {1, 2, 4, 6, 9, 16}) {
    // These options have no name of their own: what tells them apart is the PagesPerSheet value,
    // with the same number as the label.
    XmlNode option = Labelled(PsfElement("Option"), std::to_string(n));
    option.children.push_back(ScoredInt("PagesPerSheet", n));
    nup.children.push_back(std::move(option));
  }
  // Nested in the pages-per-sheet feature and not added to caps, because the page order only has a
  // meaning together with it.
  nup.children.push_back(KeywordFeature("PresentationDirection", "Page Order",
      {"RightBottom", "BottomRight", "LeftBottom", "BottomLeft"}));
  caps->children.push_back(std::move(nup));
  caps->children.push_back(KeywordFeature("PageMirrorImage", "Mirror Image",
      {"None", "MirrorImageWidth", "MirrorImageHeight"}));
  caps->children.push_back(KeywordFeature("JobBindAllDocuments", "Binding",
      {"None", "BindLeft", "BindRight", "BindTop", "BindBottom", "Booklet"}));
  XmlNode scaling = KeywordFeature("PageScaling", "Scaling",
      {"None", "CustomSquare", "FitApplicationBleedSizeToPageImageableSize",
       "FitApplicationContentSizeToPageImageableSize", "FitApplicationMediaSizeToPageImageableSize",
       "FitApplicationMediaSizeToPageMediaSize"});
  // Added by hand because KeywordFeature passes each name through Psk, and this one needs
  // PrivateName.
  scaling.children.push_back(Labelled(NamedOption(PrivateName("FitToPaper")), "Fit to Paper"));
  caps->children.push_back(std::move(scaling));
}

void AddImageable(const PrinterDescription& p, const TicketSettings& s, XmlNode* caps) {
  // The only part that depends on the ticket: the same printer can give another area under other
  // settings, so the result must be rebuilt when they change.
  ImageableArea a = ComputeImageableArea(p, s);
  XmlNode size = PsfNamed("Property", Psk("PageImageableSize"));
  size.children.push_back(IntProperty(Psk("ImageableSizeWidth"), a.width));
  size.children.push_back(IntProperty(Psk("ImageableSizeHeight"), a.height));
  // The area is a property inside PageImageableSize, next to the overall width and height, and
  // holds the origin and extent of the printable part.
  XmlNode area = PsfNamed("Property", Psk("ImageableArea"));
  area.children.push_back(IntProperty(Psk("OriginWidth"), a.originX));
  area.children.push_back(IntProperty(Psk("OriginHeight"), a.originY));
  area.children.push_back(IntProperty(Psk("ExtentWidth"), a.extentX));
  area.children.push_back(IntProperty(Psk("ExtentHeight"), a.extentY));
  size.children.push_back(std::move(area));
  caps->children.push_back(std::move(size));
}

}  // namespace

XmlNode BuildPrintCapabilities(const PrinterDescription& printer, const TicketSettings& settings) {
  XmlNode caps = PsfElement("PrintCapabilities");
  XmlAttr version;
  version.name = {"", "version"};
  version.value = "1";
  caps.attrs.push_back(version);
  AddMedia(printer, &caps);
  AddDevice(printer, &caps);
  AddLayout(&caps);
  AddImageable(printer, settings, &caps);
  return caps;
}

}  // namespace ptprovider
