#include "platform/windows/drive_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "recording_calls.h"

namespace {

constexpr bool Is32Bit = sizeof(void*) == 4;

// A request with a distinct value in every header field, so a field moved to the wrong
// place or dropped shows in the bytes.
AtaRequest DistinctRequest() {
  AtaRequest request;
  std::memset(&request, 0, sizeof request);
  AtaRequestHeader& header = request.header;
  header.Length = 40;
  header.AtaFlags = 0x0002;
  header.PathId = 0x11;
  header.TargetId = 0x12;
  header.Lun = 0x13;
  header.ReservedAsUchar = 0x14;
  header.DataTransferLength = 0x200;
  header.TimeOutValue = 3;
  header.ReservedAsUlong = 0x15161718;
  header.DataBufferOffset = 40;
  for (int i = 0; i < 8; ++i) {
    header.PreviousTaskFile[i] = static_cast<std::uint8_t>(0x21 + i);
    header.CurrentTaskFile[i] = static_cast<std::uint8_t>(0x31 + i);
  }
  for (std::size_t i = 0; i < AtaDataSize; ++i) request.data[i] = static_cast<std::uint8_t>(i * 7);
  return request;
}

// The header bytes of DistinctRequest as the platform's ATA_PASS_THROUGH_EX must hold them.
const std::vector<std::uint8_t> Header32 = {
    0x28, 0x00,                                      // Length 40
    0x02, 0x00,                                      // AtaFlags
    0x11, 0x12, 0x13, 0x14,                          // PathId, TargetId, Lun, ReservedAsUchar
    0x00, 0x02, 0x00, 0x00,                          // DataTransferLength
    0x03, 0x00, 0x00, 0x00,                          // TimeOutValue
    0x18, 0x17, 0x16, 0x15,                          // ReservedAsUlong
    0x28, 0x00, 0x00, 0x00,                          // DataBufferOffset 40
    0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,  // PreviousTaskFile
    0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,  // CurrentTaskFile
};
const std::vector<std::uint8_t> Header64 = {
    0x30, 0x00,                                      // Length 48
    0x02, 0x00,                                      // AtaFlags
    0x11, 0x12, 0x13, 0x14,                          // PathId, TargetId, Lun, ReservedAsUchar
    0x00, 0x02, 0x00, 0x00,                          // DataTransferLength
    0x03, 0x00, 0x00, 0x00,                          // TimeOutValue
    0x18, 0x17, 0x16, 0x15,                          // ReservedAsUlong
    0x00, 0x00, 0x00, 0x00,                          // alignment
    0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // DataBufferOffset 48 (pointer-sized)
    0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,  // PreviousTaskFile
    0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,  // CurrentTaskFile
};

std::vector<std::uint8_t> ExpectedBytes(const AtaRequest& request) {
  std::vector<std::uint8_t> bytes = Is32Bit ? Header32 : Header64;
  bytes.insert(bytes.end(), request.data, request.data + AtaDataSize);
  return bytes;
}

HANDLE SomeDrive() {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x88));
}

TEST(AtaPassThrough, EveryFieldReachesTheCallAtItsNativeOffset) {
  ResetCallScript();
  AtaRequest request = DistinctRequest();
  std::uint32_t bytesReturned = 77;
  SendAtaPassThroughVia(RecordingCalls().deviceIoControl, SomeDrive(), request, 40, 552,
                        bytesReturned);

  ASSERT_EQ(Script().ioControls.size(), 1u);
  const RecordedIoControl& call = Script().ioControls[0];
  EXPECT_EQ(call.device, SomeDrive());
  EXPECT_EQ(call.code, 0x4D02Cu);
  EXPECT_TRUE(call.sameBuffer);
  EXPECT_EQ(call.inputLength, Is32Bit ? 40u : 48u);
  EXPECT_EQ(call.outputLength, Is32Bit ? 552u : 560u);
  EXPECT_EQ(call.bytesReturnedOnEntry, 0u);
  EXPECT_FALSE(call.overlapped);
  EXPECT_EQ(call.bytes, ExpectedBytes(DistinctRequest()));
}

TEST(AtaPassThrough, RegistersAndDataComeBackAndTheResultPassesThrough) {
  for (BOOL result : {TRUE, FALSE}) {
    CallScript& script = ResetCallScript();
    script.ioControlResult = result;
    script.writesReply = true;
    const std::uint8_t registers[8] = {0x04, 0x00, 0x00, 0xF4, 0x2C, 0x00, 0x51, 0x00};
    std::memcpy(script.replyRegisters, registers, 8);
    for (std::size_t i = 0; i < AtaDataSize; ++i)
      script.replyData[i] = static_cast<std::uint8_t>(0xFF - i);

    AtaRequest request = DistinctRequest();
    std::uint32_t bytesReturned = 0;
    int sent = SendAtaPassThroughVia(RecordingCalls().deviceIoControl, SomeDrive(), request, 40,
                                     552, bytesReturned);

    EXPECT_EQ(sent != 0, result != FALSE);
    // The count DeviceIoControl reported (the stand-in reports the whole native output).
    EXPECT_EQ(bytesReturned, Script().ioControls.at(0).outputLength);
    EXPECT_EQ(0, std::memcmp(request.header.CurrentTaskFile, registers, 8));
    EXPECT_EQ(0, std::memcmp(request.data, script.replyData, AtaDataSize));
    // What the request carried outside the returned fields is left alone.
    EXPECT_EQ(request.header.Length, 40u);
    EXPECT_EQ(request.header.DataBufferOffset, 40u);
  }
}

TEST(AtaPassThrough, LengthsOutsideTheBufferAreRefusedWithoutACall) {
  struct Lengths {
    std::uint32_t input;
    std::uint32_t output;
  };
  for (Lengths lengths : {Lengths{40, 553}, Lengths{39, 552}, Lengths{100, 60}}) {
    ResetCallScript();
    AtaRequest request = DistinctRequest();
    std::uint32_t bytesReturned = 0;
    EXPECT_EQ(0, SendAtaPassThroughVia(RecordingCalls().deviceIoControl, SomeDrive(), request,
                                       lengths.input, lengths.output, bytesReturned))
        << lengths.input << " " << lengths.output;
    EXPECT_TRUE(Script().ioControls.empty());
  }
}

}  // namespace
