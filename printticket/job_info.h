// Facts about the job and job-wide switches that the driver's user interface
// writes into three private properties of the PrintTicket: JobInfoData,
// JobSettingData and JobSecretFunctionData.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com.h"

class CPrintTicketDoc;

struct JobInfoSettings {
  std::u16string defaultUserName;   // JobInfoData / DefaultUserName
  std::u16string computerName;      // JobInfoData / ComputerName
  std::u16string domainName;        // JobInfoData / NetBIOSDomainName
  int32_t codePage = 1252;          // JobInfoData / CodePage
  int32_t separateTrayMode = 0;     // JobSettingData / SeparateTrayMode: "Off" 0, "On" 1
  std::u16string divideCondition;   // JobSettingData / DivideCondition
  int16_t bandingPortraitFlag = 0;  // JobSettingData / BandingPortraitFlag (low 16 bits)
  int16_t bandingPortraitSize = 0;
  int16_t bandingLandscapeFlag = 0;
  int16_t bandingLandscapeSize = 0;
  int32_t halftoneReduction = 0;    // JobSecretFunctionData / HalftoneReduction: "Off" 0, "On" 1
  int32_t draftMode = 0;            // JobSecretFunctionData / DraftMode
};

// Overlays what `ticket` states onto *settings (the caller sets defaults).
// For each parent property that is present, its sub-properties are looked up
// as private Properties anywhere in the ticket; absent ones are skipped, and
// On/Off switches with another value (also "on") are left. S_OK; the first
// failure other than absence; E_POINTER for null arguments.
HRESULT ReadJobInfo(CPrintTicketDoc* ticket, JobInfoSettings* settings);
