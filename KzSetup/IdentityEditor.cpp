// The identity-field editor: a text dialog on one field of a maker variable, written into the
// browser's pending copy; the variable itself changes only when the user saves.
#include "KzSetup/Forms/FormIds.h"
#include "SetupDriver.h"

// The dialog itself is not built yet: the fields answer as they did before.
EFI_STATUS EditIdentityField(EFI_QUESTION_ID QuestionId) {
  switch (QuestionId) {
    case kKzQidAssetTrackingNumber:
    case kKzQidOwnershipTag:
    case kKzQidMudFeatureByte:
    case kKzQidMudBuildId:
    case kKzQidMudSerialNumber:
    case kKzQidMudSkuNumber:
    case kKzQidMudProductFamily:
    case kKzQidMudBoardCtNumber:
    case kKzQidMudProductName: return EFI_UNSUPPORTED;
    default: return EFI_INVALID_PARAMETER;
  }
}
