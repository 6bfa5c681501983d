/*
 * Holds the constants that say which host function tables the program can request and under what
 * exact version. An entry pairs the name and number sent to the host with two strings for
 * diagnostics: a label that the not-found message prints, and the log target it goes to. The host
 * looks a table up by name and number together, so those two fields are the contract, while the
 * label has no part in the lookup. The constants are inline, so the header can be included in many
 * translation units and still give one object per suite.
 */
#pragma once
// Every effect-host suite the program uses, with the version it asks for. The module of each
// typed wrapper is also the log target of its not-found message.
#include "fxhostkit/suite.hpp"

namespace fxhostkit::suites {

// The requested number is 2 although the label ends in Version1. The two count different things,
// so neither may be adjusted to agree with the other. Tests withhold this suite by the literal
// pair "PF Handle Suite" and 2, and a new number here has to be changed there too.
inline constexpr SuiteSpec kHandle{"PF Handle Suite", 2, "PF_HandleSuite1 kPFHandleSuite kPFHandleSuiteVersion1",
                                   "fxhostkit::pf::suites::handle"};
// Another entry where the numbers part: 6 is requested, while the label names revision 4.
inline constexpr SuiteSpec kApp{"PF AE App Suite", 6, "PFAppSuite4 kPFAppSuite kPFAppSuiteVersion4",
                                "fxhostkit::pf::suites::app"};
// Here both numbers are 9, but the type name in the label carries none, so the request number
// can't be derived from the label's first word.
inline constexpr SuiteSpec kUtility{"PF Utility Suite", 9, "PF_UtilitySuite kPFUtilitySuite kPFUtilitySuiteVersion9",
                                    "fxhostkit::pf::suites::utility"};
inline constexpr SuiteSpec kEffectSequenceData{
    "PF Effect Sequence Data Suite", 1,
    "PF_EffectSequenceDataSuite1 kPFEffectSequenceDataSuite kPFEffectSequenceDataSuiteVersion1",
    "fxhostkit::pf::suites::effect_sequence_data"};
inline constexpr SuiteSpec kEffectUi{"PF Effect UI Suite", 1,
                                     "PF_EffectUISuite1 kPFEffectUISuite kPFEffectUISuiteVersion1",
                                     "fxhostkit::pf::suites::effect_ui"};
inline constexpr SuiteSpec kCustomUi{"PF Effect Custom UI Suite", 1,
                                     "PF_EffectCustomUISuite1 kPFEffectCustomUISuite kPFEffectCustomUISuiteVersion1",
                                     "fxhostkit::pf::suites::custom_ui"};
inline constexpr SuiteSpec kPath{"PF Path Query Suite", 1, "PF_PathQuerySuite1 kPFPathQuerySuite kPFPathQuerySuiteVersion1",
                                 "fxhostkit::pf::suites::path"};
inline constexpr SuiteSpec kParamUtils{"PF Param Utils Suite", 3,
                                       "PF_ParamUtilsSuite3 kPFParamUtilsSuite kPFParamUtilsSuiteVersion3",
                                       "fxhostkit::pf::suites::param_utils"};
inline constexpr SuiteSpec kPixelFormat{"PF Pixel Format Suite", 1,
                                        "PF_PixelFormatSuite1 kPFPixelFormatSuite kPFPixelFormatSuiteVersion1",
                                        "fxhostkit::pf::suites::pixel_format"};
inline constexpr SuiteSpec kWorld{"PF World Suite", 2, "PF_WorldSuite2 kPFWorldSuite kPFWorldSuiteVersion2",
                                  "fxhostkit::pf::suites::world"};
inline constexpr SuiteSpec kGpuDevice{"PF GPU Device Suite", 1,
                                      "PF_GPUDeviceSuite1 kPFGPUDeviceSuite kPFGPUDeviceSuiteVersion1",
                                      "fxhostkit::pf::suites::gpu_device"};
inline constexpr SuiteSpec kAegpPfInterface{"AEGP PF Interface Suite", 1,
                                            "AEGP_PFInterfaceSuite1 kAEGPPFInterfaceSuite kAEGPPFInterfaceSuiteVersion1",
                                            "fxhostkit::aegp::suites::pf_interface"};
// The request is for 13, the label says 6. A message about a missing suite therefore shows
// Version6, and whoever reads the log has to come back to this entry to learn what was really
// requested.
inline constexpr SuiteSpec kAegpUtility{"AEGP Utility Suite", 13,
                                        "AEGP_UtilitySuite6 kAEGPUtilitySuite kAEGPUtilitySuiteVersion6",
                                        "fxhostkit::aegp::suites::utility"};
// A test compares the whole log line, "Suite not found: " followed by this label, so even a change
// of spacing in the label shows up there.
inline constexpr SuiteSpec kAegpMemory{"AEGP Memory Suite", 1,
                                       "AEGP_MemorySuite1 kAEGPMemorySuite kAEGPMemorySuiteVersion1",
                                       "fxhostkit::aegp::suites::memory"};
inline constexpr SuiteSpec kAegpItem{"AEGP Item Suite", 14, "AEGP_ItemSuite9 kAEGPItemSuite kAEGPItemSuiteVersion9",
                                     "fxhostkit::aegp::suites::item"};
inline constexpr SuiteSpec kAegpFootage{"AEGP Footage Suite", 11,
                                        "AEGP_FootageSuite5 kAEGPFootageSuite kAEGPFootageSuiteVersion5",
                                        "fxhostkit::aegp::suites::footage"};
// This has the widest gap in the table, 25 requested against Version11 in the label. A test counts
// acquisitions under 25, and would count zero for the wrong reason if only this number were
// changed.
inline constexpr SuiteSpec kAegpComp{"AEGP Comp Suite", 25, "AEGP_CompSuite11 kAEGPCompSuite kAEGPCompSuiteVersion11",
                                     "fxhostkit::aegp::suites::comp"};
inline constexpr SuiteSpec kAegpLayer{"AEGP Layer Suite", 13, "AEGP_LayerSuite7 kAEGPLayerSuite kAEGPLayerSuiteVersion7",
                                      "fxhostkit::aegp::suites::layer"};
inline constexpr SuiteSpec kAegpEffect{"AEGP Effect Suite", 4,
                                       "AEGP_EffectSuite4 kAEGPEffectSuite kAEGPEffectSuiteVersion4",
                                       "fxhostkit::aegp::suites::effect"};
inline constexpr SuiteSpec kAegpLight{"AEGP Light Suite", 2, "AEGP_LightSuite2 kAEGPLightSuite kAEGPLightSuiteVersion2",
                                      "fxhostkit::aegp::suites::light"};
// The name sent to the host contains the word Layer, which the label's identifiers leave out; the
// lookup needs the name exactly as written here.
inline constexpr SuiteSpec kAegpMask{"AEGP Layer Mask Suite", 7, "AEGP_MaskSuite6 kAEGPMaskSuite kAEGPMaskSuiteVersion6",
                                     "fxhostkit::aegp::suites::mask"};
inline constexpr SuiteSpec kAegpStream{"AEGP Stream Suite", 11,
                                       "AEGP_StreamSuite6 kAEGPStreamSuite kAEGPStreamSuiteVersion6",
                                       "fxhostkit::aegp::suites::stream"};
// Shares its log target with the plain stream suite above, so filtering by target doesn't separate
// the two; the label in the message does.
inline constexpr SuiteSpec kAegpDynamicStream{
    "AEGP Dynamic Stream Suite", 5, "AEGP_DynamicStreamSuite4 kAEGPDynamicStreamSuite kAEGPDynamicStreamSuiteVersion4",
    "fxhostkit::aegp::suites::stream"};
inline constexpr SuiteSpec kAegpKeyframe{"AEGP Keyframe Suite", 5,
                                         "AEGP_KeyframeSuite5 kAEGPKeyframeSuite kAEGPKeyframeSuiteVersion5",
                                         "fxhostkit::aegp::suites::keyframe"};
// The label's type name says DrawbotSuite while its constants say DrawSuite. The target is the
// bare drawbot namespace, which the image suite uses as well, so again only the label tells them
// apart.
inline constexpr SuiteSpec kDrawbotDraw{"DRAWBOT Draw Suite", 1,
                                        "DRAWBOT_DrawbotSuite1 kDRAWBOT_DrawSuite kDRAWBOT_DrawSuite_Version1",
                                        "fxhostkit::drawbot"};
inline constexpr SuiteSpec kDrawbotSupplier{
    "DRAWBOT Supplier Suite", 1, "DRAWBOT_SupplierSuite1 kDRAWBOT_SupplierSuite kDRAWBOT_SupplierSuite_Version1",
    "fxhostkit::drawbot::suites::supplier"};
inline constexpr SuiteSpec kDrawbotSurface{
    "DRAWBOT Surface Suite", 1, "DRAWBOT_SurfaceSuite1 kDRAWBOT_SurfaceSuite kDRAWBOT_SurfaceSuite_Version1",
    "fxhostkit::drawbot::suites::surface"};
inline constexpr SuiteSpec kDrawbotImage{"DRAWBOT Image Suite", 1,
                                         "DRAWBOT_ImageSuite1 kDRAWBOT_ImageSuite kDRAWBOT_ImageSuite_Version1",
                                         "fxhostkit::drawbot"};

}  // namespace fxhostkit::suites
