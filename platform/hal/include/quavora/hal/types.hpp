#pragma once
// Scalar types, four-character codes, status codes, selectors and the fixed-layout structures
// that cross the audio-server plug-in boundary.
#include <cstdint>
#include <string_view>

namespace quavora::hal {

using OSStatus = std::int32_t;
using HResult = std::int32_t;
using AudioObjectID = std::uint32_t;
using Boolean = std::uint8_t;
using Float32 = float;
using Float64 = double;

// 'abcd' as the big-endian word the system compares against.
constexpr std::uint32_t fourcc(std::string_view code) {
  return (std::uint32_t{static_cast<unsigned char>(code[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(code[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(code[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(code[3])};
}

constexpr OSStatus status(std::string_view code) { return static_cast<OSStatus>(fourcc(code)); }

// Status codes.
inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareBadObjectError = status("!obj");
inline constexpr OSStatus kAudioHardwareIllegalOperationError = status("nope");
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = status("who?");
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = status("!siz");
inline constexpr OSStatus kAudioDeviceUnsupportedFormatError = status("!dat");
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError = status("unop");
inline constexpr OSStatus kAudioHardwareUnspecifiedError = status("what");
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80000004u);

// Object identities.
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr std::uint32_t kAudioObjectClassID = fourcc("aobj");
inline constexpr std::uint32_t kAudioPlugInClassID = fourcc("aplg");
inline constexpr std::uint32_t kAudioBoxClassID = fourcc("abox");
inline constexpr std::uint32_t kAudioDeviceClassID = fourcc("adev");
inline constexpr std::uint32_t kAudioStreamClassID = fourcc("astr");
inline constexpr std::uint32_t kAudioVolumeControlClassID = fourcc("vlme");
inline constexpr std::uint32_t kAudioLevelControlClassID = fourcc("levl");
inline constexpr std::uint32_t kAudioMuteControlClassID = fourcc("mute");
inline constexpr std::uint32_t kAudioBooleanControlClassID = fourcc("togl");
inline constexpr std::uint32_t kAudioStereoPanControlClassID = fourcc("span");
inline constexpr std::uint32_t kAudioClockSourceControlClassID = fourcc("clck");
inline constexpr std::uint32_t kAudioSelectorControlClassID = fourcc("slct");

// Scopes and the main element.
inline constexpr std::uint32_t kAudioObjectPropertyScopeGlobal = fourcc("glob");
inline constexpr std::uint32_t kAudioObjectPropertyScopeInput = fourcc("inpt");
inline constexpr std::uint32_t kAudioObjectPropertyScopeOutput = fourcc("outp");
inline constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;

// Object properties.
inline constexpr std::uint32_t kAudioObjectPropertyBaseClass = fourcc("bcls");
inline constexpr std::uint32_t kAudioObjectPropertyClass = fourcc("clas");
inline constexpr std::uint32_t kAudioObjectPropertyOwner = fourcc("stdv");
inline constexpr std::uint32_t kAudioObjectPropertyName = fourcc("lnam");
inline constexpr std::uint32_t kAudioObjectPropertyModelName = fourcc("lmod");
inline constexpr std::uint32_t kAudioObjectPropertyManufacturer = fourcc("lmak");
inline constexpr std::uint32_t kAudioObjectPropertySerialNumber = fourcc("snum");
inline constexpr std::uint32_t kAudioObjectPropertyFirmwareVersion = fourcc("fwvn");
inline constexpr std::uint32_t kAudioObjectPropertyIdentify = fourcc("iden");
inline constexpr std::uint32_t kAudioObjectPropertyOwnedObjects = fourcc("ownd");
inline constexpr std::uint32_t kAudioObjectPropertyControlList = fourcc("ctrl");

// Plug-in properties.
inline constexpr std::uint32_t kAudioPlugInPropertyBoxList = fourcc("box#");
inline constexpr std::uint32_t kAudioPlugInPropertyDeviceList = fourcc("dev#");
inline constexpr std::uint32_t kAudioPlugInPropertyTranslateUIDToBox = fourcc("uidb");
inline constexpr std::uint32_t kAudioPlugInPropertyTranslateUIDToDevice = fourcc("uidd");
inline constexpr std::uint32_t kAudioPlugInPropertyResourceBundle = fourcc("rsrc");

// Box properties.
inline constexpr std::uint32_t kAudioBoxPropertyBoxUID = fourcc("buid");
inline constexpr std::uint32_t kAudioBoxPropertyTransportType = fourcc("tran");
inline constexpr std::uint32_t kAudioBoxPropertyHasAudio = fourcc("bhau");
inline constexpr std::uint32_t kAudioBoxPropertyHasVideo = fourcc("bhvi");
inline constexpr std::uint32_t kAudioBoxPropertyHasMIDI = fourcc("bhmi");
inline constexpr std::uint32_t kAudioBoxPropertyIsProtected = fourcc("bpro");
inline constexpr std::uint32_t kAudioBoxPropertyAcquired = fourcc("bxon");
inline constexpr std::uint32_t kAudioBoxPropertyAcquisitionFailed = fourcc("bxof");
inline constexpr std::uint32_t kAudioBoxPropertyDeviceList = fourcc("bdv#");

// Device properties.
inline constexpr std::uint32_t kAudioDevicePropertyDeviceUID = fourcc("uid ");
inline constexpr std::uint32_t kAudioDevicePropertyModelUID = fourcc("muid");
inline constexpr std::uint32_t kAudioDevicePropertyTransportType = fourcc("tran");
inline constexpr std::uint32_t kAudioDevicePropertyRelatedDevices = fourcc("akin");
inline constexpr std::uint32_t kAudioDevicePropertyClockDomain = fourcc("clkd");
inline constexpr std::uint32_t kAudioDevicePropertyDeviceIsAlive = fourcc("livn");
inline constexpr std::uint32_t kAudioDevicePropertyDeviceIsRunning = fourcc("goin");
inline constexpr std::uint32_t kAudioDevicePropertyIsHidden = fourcc("hidn");
inline constexpr std::uint32_t kAudioDevicePropertyIcon = fourcc("icon");
inline constexpr std::uint32_t kAudioDevicePropertyNominalSampleRate = fourcc("nsrt");
inline constexpr std::uint32_t kAudioDevicePropertyAvailableNominalSampleRates = fourcc("nsr#");
inline constexpr std::uint32_t kAudioDevicePropertyZeroTimeStampPeriod = fourcc("ring");
inline constexpr std::uint32_t kAudioDevicePropertyStreams = fourcc("stm#");
inline constexpr std::uint32_t kAudioDevicePropertyDeviceCanBeDefaultDevice = fourcc("dflt");
inline constexpr std::uint32_t kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = fourcc("sflt");
inline constexpr std::uint32_t kAudioDevicePropertyLatency = fourcc("ltnc");
inline constexpr std::uint32_t kAudioDevicePropertySafetyOffset = fourcc("saft");
inline constexpr std::uint32_t kAudioDevicePropertyPreferredChannelsForStereo = fourcc("dch2");
inline constexpr std::uint32_t kAudioDevicePropertyPreferredChannelLayout = fourcc("srnd");

// Stream properties.
inline constexpr std::uint32_t kAudioStreamPropertyIsActive = fourcc("sact");
inline constexpr std::uint32_t kAudioStreamPropertyDirection = fourcc("sdir");
inline constexpr std::uint32_t kAudioStreamPropertyTerminalType = fourcc("term");
inline constexpr std::uint32_t kAudioStreamPropertyStartingChannel = fourcc("schn");
inline constexpr std::uint32_t kAudioStreamPropertyLatency = fourcc("ltnc");
inline constexpr std::uint32_t kAudioStreamPropertyVirtualFormat = fourcc("sfmt");
inline constexpr std::uint32_t kAudioStreamPropertyPhysicalFormat = fourcc("pft ");
inline constexpr std::uint32_t kAudioStreamPropertyAvailableVirtualFormats = fourcc("sfma");
inline constexpr std::uint32_t kAudioStreamPropertyAvailablePhysicalFormats = fourcc("pfta");

// Control properties.
inline constexpr std::uint32_t kAudioControlPropertyScope = fourcc("cscp");
inline constexpr std::uint32_t kAudioControlPropertyElement = fourcc("celm");
inline constexpr std::uint32_t kAudioLevelControlPropertyScalarValue = fourcc("lcsv");
inline constexpr std::uint32_t kAudioLevelControlPropertyDecibelValue = fourcc("lcdv");
inline constexpr std::uint32_t kAudioLevelControlPropertyDecibelRange = fourcc("lcdr");
inline constexpr std::uint32_t kAudioLevelControlPropertyConvertScalarToDecibels = fourcc("lcsd");
inline constexpr std::uint32_t kAudioLevelControlPropertyConvertDecibelsToScalar = fourcc("lcds");
inline constexpr std::uint32_t kAudioBooleanControlPropertyValue = fourcc("bcvl");
inline constexpr std::uint32_t kAudioStereoPanControlPropertyValue = fourcc("spcv");
inline constexpr std::uint32_t kAudioSelectorControlPropertyCurrentItem = fourcc("scci");
inline constexpr std::uint32_t kAudioSelectorControlPropertyAvailableItems = fourcc("scai");
inline constexpr std::uint32_t kAudioSelectorControlPropertyItemName = fourcc("scin");

// Property values.
inline constexpr std::uint32_t kAudioDeviceTransportTypeUSB = fourcc("usb ");
inline constexpr std::uint32_t kAudioStreamTerminalTypeMicrophone = fourcc("micr");
inline constexpr std::uint32_t kAudioStreamTerminalTypeSpeaker = fourcc("spkr");
inline constexpr std::uint32_t kAudioFormatLinearPCM = fourcc("lpcm");
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr std::uint32_t kAudioChannelLayoutTag_UseChannelDescriptions = 0;
inline constexpr std::uint32_t kAudioChannelLabel_Left = 1;
inline constexpr std::uint32_t kAudioChannelLabel_Right = 2;

// IO operations.
inline constexpr std::uint32_t kAudioServerPlugInIOOperationReadInput = fourcc("read");
inline constexpr std::uint32_t kAudioServerPlugInIOOperationWriteMix = fourcc("rite");

struct AudioObjectPropertyAddress {
  std::uint32_t selector = 0;
  std::uint32_t scope = kAudioObjectPropertyScopeGlobal;
  std::uint32_t element = kAudioObjectPropertyElementMain;
  bool operator==(const AudioObjectPropertyAddress&) const = default;
};
static_assert(sizeof(AudioObjectPropertyAddress) == 12);

struct AudioValueRange {
  Float64 minimum = 0;
  Float64 maximum = 0;
  bool operator==(const AudioValueRange&) const = default;
};
static_assert(sizeof(AudioValueRange) == 16);

// One stream format (linear PCM description).
struct StreamFormat {
  Float64 sample_rate = 0;
  std::uint32_t format_id = 0;
  std::uint32_t format_flags = 0;
  std::uint32_t bytes_per_packet = 0;
  std::uint32_t frames_per_packet = 0;
  std::uint32_t bytes_per_frame = 0;
  std::uint32_t channels_per_frame = 0;
  std::uint32_t bits_per_channel = 0;
  std::uint32_t reserved = 0;
  bool operator==(const StreamFormat&) const = default;
};
static_assert(sizeof(StreamFormat) == 40);

struct AudioStreamRangedDescription {
  StreamFormat format;
  AudioValueRange sample_rate_range;
  bool operator==(const AudioStreamRangedDescription&) const = default;
};
static_assert(sizeof(AudioStreamRangedDescription) == 56);

struct ChannelDescription {
  std::uint32_t label = 0;
  std::uint32_t flags = 0;
  Float32 coordinates[3] = {0, 0, 0};
};
static_assert(sizeof(ChannelDescription) == 20);

// A channel layout carrying two channel descriptions.
struct AudioChannelLayout {
  std::uint32_t tag = 0;
  std::uint32_t bitmap = 0;
  std::uint32_t description_count = 0;
  ChannelDescription descriptions[2];
};
static_assert(sizeof(AudioChannelLayout) == 52);

}  // namespace quavora::hal
