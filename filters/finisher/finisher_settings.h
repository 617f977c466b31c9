// What the Finisher filter does to the pages of one ticket: the quarter turn
// for transverse paper, the mirror or half turn, and the printable-area clip
// with cut-out marks of poster tiles.
#pragma once

#include "filters/finisher/finisher_markup.h"
#include "platform/com/com.h"
#include "platform/xml/msxml.h"
#include "printticket/page_geometry.h"

class CPrintTicketManager;

struct FinisherSettings {
  // 0: paper not transverse; 1: transverse, the page is turned a quarter;
  // 2: transverse with a Landscape ticket, the page is not turned.
  int rotate = 0;
  // 0 none, 1 flip left-right, 2 flip top-bottom, 3 half turn.
  int mirrorCode = 0;
  // The ticket asks for poster cut-out lines (PagePrintCutOutLine On).
  bool cutOutLines = false;
  // Printable area of the ticket's paper, microns; read only for cut-out
  // lines, all zero when the printer did not report it.
  ImageableRecord area;
  // The computation turned the media size of the ticket it was given.
  bool ticketChanged = false;

  // The page needs a RenderTransform canvas.
  bool TransformsPage() const { return rotate == 1 || mirrorCode != 0; }
  // The page gets the clip and the cut-out marks: asked for, and the printer
  // reported a printable area (an unknown area would clip the page away).
  bool ClipsPage() const { return cutOutLines && area.extentWidth > 0 && area.extentHeight > 0; }
  // The page markup must be rewritten.
  bool RewritesPage() const { return TransformsPage() || ClipsPage(); }
  // `area` in XPS units (microns / 264.58, single precision).
  PrintableArea AreaInPageUnits() const {
    constexpr float kMicronsPerPageUnit = 264.58f;
    return {area.originWidth / kMicronsPerPageUnit, area.originHeight / kMicronsPerPageUnit,
            area.extentWidth / kMicronsPerPageUnit, area.extentHeight / kMicronsPerPageUnit};
  }
};

// Reads the Finisher settings of `ticket` (a merged PrintTicket; borrowed)
// into *settings (which starts from its defaults): page geometry,
// PageMirrorImage, the private PageReverseImage, the PagePoster sub-feature
// PagePrintCutOutLine, and for cut-out lines the printable area asked of
// `manager`. For transverse paper that is turned, the ticket's media is
// turned in place (width and height exchanged, Portrait) and ticketChanged
// set. Returns S_OK, or the failure of the geometry, reverse-image or poster
// reading (E_NOTFOUND never: absent settings keep their defaults); E_POINTER
// for a null ticket or settings.
HRESULT ComputeFinisherSettings(CPrintTicketManager* manager, const WCHAR* privateNamespace,
                                IXMLDOMDocument2* ticket, FinisherSettings* settings);
