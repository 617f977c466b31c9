/*
 * Checks the conversion in both directions through the PT calls on a test provider. One ticket is
 * turned into a record, whose public fields and tail are compared value by value, and then back
 * into a ticket. Further tests cover a missing ticket, a malformed one, hand-made records without
 * a tail, and records cut short.
 */
#include "platform/ptprovider/devmode_convert.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/ptprovider/ptprovider_testing.h"

namespace {

using namespace ptprovider_testing;

// Offsets of the public record as its documentation lays it out.
static_assert(offsetof(DEVMODEW, dmSpecVersion) == 64);
static_assert(offsetof(DEVMODEW, dmFields) == 72);
static_assert(offsetof(DEVMODEW, dmOrientation) == 76);
static_assert(offsetof(DEVMODEW, dmPrintQuality) == 90);
// The eight SHORTs of the printer half of the union take 16 bytes from 76, so dmColor follows at
// 92.
static_assert(offsetof(DEVMODEW, dmColor) == 92);
static_assert(offsetof(DEVMODEW, dmCollate) == 100);
static_assert(offsetof(DEVMODEW, dmFormName) == 102);
// The 32 characters of dmFormName end at 166; dmLogPixels fills the two bytes up to 168.
static_assert(offsetof(DEVMODEW, dmBitsPerPel) == 168);
static_assert(offsetof(DEVMODEW, dmNup) == 180);
static_assert(offsetof(DEVMODEW, dmPanningHeight) == 216);

// Owns the record a conversion returns and releases it even when an ASSERT leaves the test early.
// It is meant for one conversion: a second would overwrite the pointer without releasing the first
// record.
struct DevModeHolder {
  PDEVMODEW dm = nullptr;
  ULONG size = 0;
  ~DevModeHolder() { PTReleaseMemory(dm); }
};

// A null ticket is passed on as a null stream, which asks for the defaults. The error text is
// dropped; tests look at the HRESULT.
HRESULT Convert(const Provider& p, const std::string* ticket, DevModeHolder* out) {
  CComPtr<IStream> s = ticket ? StreamOf(*ticket) : CComPtr<IStream>();
  CComBSTR error;
  return PTConvertPrintTicketToDevMode(p.get(), s, kUserDefaultDevmode, kPTJobScope, &out->size, &out->dm, &error);
}

// Reads up to the terminator, which CopyText guarantees, and narrows each unit, so it suits ASCII
// names only.
std::string Text(const WCHAR* w) {
  std::string s;
  for (; *w; ++w) s.push_back(static_cast<char>(*w));
  return s;
}

// Media, orientation, tray, resolution, duplex and copies all differ from the defaults checked in
// NoTicketGivesThePrinterDefaults, so a setting lost on the way shows up as a failure.
const std::string kA4Landscape = Ticket(
    "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\"/></psf:Feature>"
    "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/></psf:Feature>"
    "<psf:Feature name=\"psk:PageInputBin\"><psf:Option name=\"ns0000:Tray2\"/></psf:Feature>"
    "<psf:Feature name=\"psk:PageResolution\"><psf:Option name=\"ns0000:Resolution300x300\"/></psf:Feature>"
    "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:TwoSidedLongEdge\"/></psf:Feature>"
    "<psf:Feature name=\"psk:JobCollateAllDocuments\"><psf:Option name=\"psk:Uncollated\"/></psf:Feature>"
    "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">3</psf:Value></psf:ParameterInit>");

TEST(DevMode, PublicFieldsAndPrivateTailCarryTheTicket) {
  Provider p;
  DevModeHolder h;
  ASSERT_EQ(Convert(p, &kA4Landscape, &h), S_OK);
  const DEVMODEW& dm = *h.dm;
  EXPECT_EQ(h.size, sizeof(DEVMODEW) + sizeof(DevModeTail));
  EXPECT_EQ(dm.dmSize, sizeof(DEVMODEW));
  EXPECT_EQ(dm.dmDriverExtra, sizeof(DevModeTail));
  EXPECT_EQ(dm.dmSpecVersion, DM_SPECVERSION);
  EXPECT_EQ(Text(dm.dmDeviceName), "Generic Laser Printer");
  for (DWORD bit : {DM_ORIENTATION, DM_PAPERSIZE, DM_PAPERLENGTH, DM_PAPERWIDTH, DM_COPIES, DM_DEFAULTSOURCE,
                    DM_PRINTQUALITY, DM_YRESOLUTION, DM_DUPLEX, DM_COLLATE, DM_COLOR, DM_FORMNAME})
    EXPECT_TRUE(dm.dmFields & bit) << std::hex << bit;
  EXPECT_EQ(dm.dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(dm.dmPaperSize, DMPAPER_A4);
  // 210000 microns are 2100 tenths of a millimetre; the width stays the short edge although the
  // page is landscape.
  EXPECT_EQ(dm.dmPaperWidth, 2100);
  EXPECT_EQ(dm.dmPaperLength, 2970);
  EXPECT_EQ(dm.dmCopies, 3);
  EXPECT_EQ(dm.dmDefaultSource, DMBIN_LOWER);
  EXPECT_EQ(dm.dmPrintQuality, 300);
  EXPECT_EQ(dm.dmYResolution, 300);
  EXPECT_EQ(dm.dmDuplex, DMDUP_VERTICAL);
  EXPECT_EQ(dm.dmCollate, DMCOLLATE_FALSE);
  // The ticket states no colour, so this value does not come from it.
  EXPECT_EQ(dm.dmColor, DMCOLOR_MONOCHROME);
  EXPECT_EQ(Text(dm.dmFormName), "A4");

  const DevModeTail* tail = GetDevModeTail(h.dm, h.size);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(Text(tail->mediaName), "ISOA4");
  EXPECT_EQ(tail->mediaNameIsPrivate, 0);
  EXPECT_EQ(Text(tail->inputBin), "Tray2");
  EXPECT_EQ(tail->orientation, 0);
  EXPECT_EQ(tail->mediaWidth, 210000);
  EXPECT_EQ(tail->mediaHeight, 297000);
  // Each edge keeps a margin of 4200 microns, 8400 for both sides. The extents follow the
  // landscape page, so the width is 297000 - 8400 = 288600 and the height 210000 - 8400 = 201600.
  EXPECT_EQ(tail->imageableOriginWidth, 4200);
  EXPECT_EQ(tail->imageableExtentWidth, 297000 - 8400);
  EXPECT_EQ(tail->imageableExtentHeight, 210000 - 8400);
  // One byte less and the tail no longer fits in the record, so none is reported.
  EXPECT_EQ(GetDevModeTail(h.dm, h.size - 1), nullptr);
}

TEST(DevMode, NoTicketGivesThePrinterDefaults) {
  Provider p;
  DevModeHolder h;
  ASSERT_EQ(Convert(p, nullptr, &h), S_OK);
  EXPECT_EQ(h.dm->dmPaperSize, DMPAPER_LETTER);
  EXPECT_EQ(h.dm->dmOrientation, DMORIENT_PORTRAIT);
  EXPECT_EQ(h.dm->dmPrintQuality, 600);
  EXPECT_EQ(h.dm->dmDefaultSource, DMBIN_AUTO);
  EXPECT_EQ(h.dm->dmDuplex, DMDUP_SIMPLEX);
  EXPECT_EQ(h.dm->dmCopies, 1);
}

TEST(DevMode, BadTicketFailsAndLeavesNoRecord) {
  Provider p;
  DevModeHolder h;
  std::string bad = "<psf:PrintTicket";
  EXPECT_EQ(Convert(p, &bad, &h), E_PRINTTICKET_FORMAT);
  EXPECT_EQ(h.dm, nullptr);
  EXPECT_EQ(h.size, 0u);
}

// Passes the result code through *hr, so that a caller can check it before relying on the returned
// text.
std::string BackToTicket(const Provider& p, DEVMODEW* dm, ULONG size, HRESULT* hr) {
  CComPtr<IStream> out = EmptyStream();
  *hr = PTConvertDevModeToPrintTicket(p.get(), size, dm, kPTJobScope, out);
  return TextOf(out);
}

TEST(DevMode, ConvertsBackToTheSameTicket) {
  Provider p;
  DevModeHolder h;
  ASSERT_EQ(Convert(p, &kA4Landscape, &h), S_OK);
  HRESULT hr;
  std::string t = BackToTicket(p, h.dm, h.size, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(OptionOf(t, "PageMediaSize"), "psk:ISOA4");
  EXPECT_EQ(OptionOf(t, "PageOrientation"), "psk:Landscape");
  EXPECT_EQ(OptionOf(t, "PageInputBin"), "ns0000:Tray2");
  // Compared by dpi, because an option built from the public fields has no name.
  EXPECT_EQ(ScoredOf(t, "PageResolution", "ResolutionX"), "300");
  EXPECT_EQ(OptionOf(t, "JobDuplexAllDocumentsContiguously"), "psk:TwoSidedLongEdge");
  EXPECT_EQ(OptionOf(t, "JobCollateAllDocuments"), "psk:Uncollated");
  EXPECT_EQ(XPath(t, "//psf:ParameterInit[@name='psk:JobCopiesAllDocuments']/psf:Value"), "3");
}

// A record from elsewhere has only the public part; its codes and sizes decide.
TEST(DevMode, PublicPartAloneIsUnderstood) {
  Provider p;
  // A width of 0 leaves the length bits unset, so the paper code alone decides. With DMPAPER_USER
  // the lengths decide: 2100 x 2970 matches A4, while 1000 x 1500 matches no size of the printer
  // and becomes a custom one.
  struct Case {
    SHORT paper;
    SHORT width, length;
    const char* media;
  } cases[] = {{DMPAPER_A5, 0, 0, "psk:ISOA5"},
               {DMPAPER_ENV_DL, 0, 0, "psk:ISODLEnvelope"},
               {DMPAPER_USER, 2100, 2970, "psk:ISOA4"},
               {DMPAPER_USER, 1000, 1500, "psk:CustomMediaSize"},
               {DMPAPER_A6, 0, 0, "psk:NorthAmericaLetter"}};  // a size the printer lacks
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    DEVMODEW dm;
    std::memset(&dm, 0, sizeof dm);
    // dmDriverExtra stays 0 from the memset, so GetDevModeTail finds no tail and only the public
    // fields count.
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_PAPERSIZE | DM_ORIENTATION | DM_DEFAULTSOURCE | DM_DUPLEX |
                  (c.width ? DM_PAPERWIDTH | DM_PAPERLENGTH : 0);
    dm.dmPaperSize = c.paper;
    dm.dmPaperWidth = c.width;
    dm.dmPaperLength = c.length;
    dm.dmOrientation = DMORIENT_LANDSCAPE;
    dm.dmDefaultSource = DMBIN_MANUAL;
    dm.dmDuplex = DMDUP_HORIZONTAL;
    HRESULT hr;
    std::string t = BackToTicket(p, &dm, sizeof dm, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(OptionOf(t, "PageMediaSize"), c.media);
    EXPECT_EQ(OptionOf(t, "PageOrientation"), "psk:Landscape");
    EXPECT_EQ(OptionOf(t, "PageInputBin"), "psk:Manual");
    EXPECT_EQ(OptionOf(t, "JobDuplexAllDocumentsContiguously"), "psk:TwoSidedShortEdge");
  }
}

TEST(DevMode, RecordShorterThanItsStatedSizesIsRefused) {
  Provider p;
  DevModeHolder h;
  ASSERT_EQ(Convert(p, nullptr, &h), S_OK);
  HRESULT hr;
  // The public part and the tail together now exceed the given size by four bytes.
  BackToTicket(p, h.dm, h.size - 4, &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  // 40 bytes are below the 102-byte minimum and end before dmSize itself, at offset 68.
  BackToTicket(p, h.dm, 40, &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
}

}  // namespace
