// libFuzzer target: the administrator-password record as the password store reads it. Only a
// record of the store's own making (its size, attributes, version and iteration count) is a
// password; an unreadable one keeps Setup locked; a foreign variable of the name is no
// password and is replaced when a password is set.
//
// Input: a flags byte (bit 0 the record is the store's own for the password "kz-admin" with
// the fields below written over it, 1 try that password, 2 try the text below, 3 clear the
// password giving the text as the old one, 4 the record cannot be read), the attributes
// (index byte), version and iterations (u32 each), salt and hash bytes to overwrite (length
// byte, from offset 8), then the text (UTF-16LE, length byte) or, without bit 0, the raw record.
#include "Tests/Support/FakeFirmware.h"

#include <string>

#include "Kit/Memory.h"
#include "Platform/Menu/MenuPlatform.h"
#include "Platform/Menu/MenuServices.h"
#include "Platform/Menu/Pbkdf2.h"

using namespace fakefw;

namespace {

using Bytes = std::vector<uint8_t>;

const char16_t kPassword[] = u"kz-admin";
const UINT32 kAttributes[] = {EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, KZ_VAR_NV_BS_RT,
                              KZ_VAR_BS_RT, EFI_VARIABLE_NON_VOLATILE};

// The store's record for kPassword, made once: the iterations make it dear.
const Bytes &OwnRecord() {
  static Bytes Record = [] {
    KzAdminPasswordRecord R{};
    R.Version = KZ_ADMIN_PASSWORD_RECORD_VERSION;
    R.Iterations = KZ_ADMIN_PASSWORD_ITERATIONS;
    for (int I = 0; I < KZ_ADMIN_PASSWORD_SALT_SIZE; ++I) R.Salt[I] = static_cast<UINT8>(0x40 + I);
    Pbkdf2HmacSha256(kPassword, (sizeof kPassword - 2), R.Salt, sizeof R.Salt, R.Iterations, R.Hash, sizeof R.Hash);
    const UINT8 *P = reinterpret_cast<const UINT8 *>(&R);
    return Bytes(P, P + sizeof R);
  }();
  return Record;
}

EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *) {
  memset(Time, 0, sizeof *Time);
  Time->Year = 2024;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI MonotonicCount(UINT64 *Count) {
  static UINT64 N;
  *Count = ++N;
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reset();
  gRT->GetTime = GetTime;
  gBS->GetNextMonotonicCount = MonotonicCount;
  Input In(Data, Size);
  const uint8_t Flags = In.U8();
  const UINT32 Attributes = kAttributes[In.U8() % 4];
  Bytes Record;
  bool Pristine = false;  // salt and hash as made for kPassword
  if (Flags & 1) {
    Record = OwnRecord();
    const UINT32 Version = In.U32(), Iterations = In.U32();
    memcpy(&Record[0], &Version, 4);
    memcpy(&Record[4], &Iterations, 4);
    const Bytes Over = In.Piece();
    for (size_t I = 0; I < Over.size() && 8 + I < Record.size(); ++I) Record[8 + I] = Over[I];
    Pristine = memcmp(Record.data() + 8, OwnRecord().data() + 8, Record.size() - 8) == 0;
  }
  const Bytes TextBytes = In.Piece();
  std::u16string Text;
  for (size_t I = 0; I + 1 < TextBytes.size(); I += 2) {
    const char16_t C = static_cast<char16_t>(TextBytes[I] | (TextBytes[I + 1] << 8));
    if (C == 0) break;
    Text.push_back(C);
  }
  if (!(Flags & 1)) Record = In.Rest();
  const bool Unreadable = (Flags & 16) != 0;
  if (!Record.empty()) Put(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid, Record, Attributes);
  if (Unreadable) FailRead(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid, EFI_DEVICE_ERROR);

  Check(InstallAdminAuthorization() == EFI_SUCCESS);
  KzAdminPasswordStoreProtocol *Store = nullptr;
  gBS->LocateProtocol(&gKzAdminPasswordStoreProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Store));
  Check(Store != nullptr);

  UINT32 Version = 0, Iterations = 0;
  if (Record.size() >= 8) {
    memcpy(&Version, &Record[0], 4);
    memcpy(&Iterations, &Record[4], 4);
  }
  const bool Ours = !Unreadable && Record.size() == sizeof(KzAdminPasswordRecord) && Attributes == kAttributes[0] &&
                    Version == KZ_ADMIN_PASSWORD_RECORD_VERSION && Iterations == KZ_ADMIN_PASSWORD_ITERATIONS;
  Check(Store->IsAdminPasswordSet() == (Unreadable || Ours));
  // Only the store's own record checks a text, and only its password passes.
  if (Flags & 2) Check(Store->VerifyAdminPassword(kPassword) == (Ours && Pristine));
  if (Flags & 4) Check(Store->VerifyAdminPassword(Text.c_str()) == (Ours && Pristine && Text == kPassword));

  // Clearing: refused without the password, failed when the store cannot tell, otherwise the
  // variable is gone (a foreign one too).
  if (Flags & 8) {
    const size_t WritesBefore = Writes();
    const EFI_STATUS Status = Store->SetAdminPassword(Text.c_str(), u"");
    if (Unreadable) {
      Check(Status == EFI_DEVICE_ERROR && Writes() == WritesBefore);
    } else if (Ours && !(Pristine && Text == kPassword)) {
      Check(Status == EFI_ACCESS_DENIED && Writes() == WritesBefore);
    } else {
      Check(Status == EFI_SUCCESS && Var(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid) == nullptr);
      Check(!Store->IsAdminPasswordSet());
    }
  }
  Check(LivePool() == 0);
  Reset();
  return 0;
}
