// Order variables, the maker's order table kept in step with them, and the list of boot options.
#include "BootOptionLib/LoadOption.h"

#include "BootOptionLib/LoadOptionInternal.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Kz/Settings.h"

namespace {

// An order variable as read: entries are whole u16 values; an odd trailing byte is ignored.
struct OrderArray {
  PoolPtr<UINT8> Data;
  UINTN Count = 0;

  // EFI_NOT_FOUND only when the variable is absent; then the order is empty.
  EFI_STATUS Read(const CHAR16 *Name) {
    UINTN Size = 0;
    EFI_STATUS Status = GetVariable2(Name, &gEfiGlobalVariableGuid, Data.outVoid(), &Size);
    Count = EFI_ERROR(Status) ? 0 : Size / sizeof(UINT16);
    return Status;
  }
  // For callers about to write: an absent order is an empty one, any other failure is theirs.
  EFI_STATUS ReadForUpdate(const CHAR16 *Name) {
    EFI_STATUS Status = Read(Name);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  UINT16 At(UINTN I) const { return ReadUnaligned16(Data.get() + I * sizeof(UINT16)); }
  BOOLEAN Find(UINT16 Number, UINTN *Index) const {
    for (UINTN I = 0; I < Count; ++I) {
      if (At(I) == Number) {
        if (Index) *Index = I;
        return TRUE;
      }
    }
    return FALSE;
  }
};

// BootNext as a number. EFI_NOT_FOUND when absent or shorter than one entry; other failures of
// the read are passed on.
EFI_STATUS ReadBootNext(UINT16 *Number) {
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  KZ_TRY(GetVariable2(u"BootNext", &gEfiGlobalVariableGuid, Data.outVoid(), &Size));
  if (Size < 2) return EFI_NOT_FOUND;
  *Number = ReadUnaligned16(Data.get());
  return EFI_SUCCESS;
}

// EFI_SUCCESS when the option variable exists, EFI_NOT_FOUND when it does not, anything else
// when the store cannot tell. Only the size is probed.
EFI_STATUS ProbeOptionVariable(LoadOptionType Type, UINT16 Number) {
  CHAR16 Name[kzbol::kOptionNameChars];
  kzbol::OptionVariableName(Name, Type, Number);
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr);
  return Status == EFI_BUFFER_TOO_SMALL ? EFI_SUCCESS : Status;
}

const CHAR16 *OrderNameOf(LoadOptionType Type) { return Type == LoadOptionTypeDriver ? u"DriverOrder" : u"BootOrder"; }

// A maker order table (KZ_UefiBootOrder, KZ_LegacyBootOrder) as read.
struct MakerTable {
  KzOrderTable Table;
  UINTN Count = 0;

  // EFI_BUFFER_TOO_SMALL for a table larger than the layout, which is not rewritten here.
  EFI_STATUS Read(const CHAR16 *Name) {
    ZeroMem(&Table, sizeof(Table));
    UINTN Size = sizeof(Table);
    KZ_TRY(gRT->GetVariable(Name, &gKzVariableGuid, nullptr, &Size, &Table));
    // A stored Count beyond the arrays is outside input; only the 25 real entries exist.
    Count = ReadUnaligned16(&Table.Count);
    if (Count > KZ_ORDER_TABLE_ENTRIES) Count = KZ_ORDER_TABLE_ENTRIES;
    return EFI_SUCCESS;
  }
  UINT16 NumberAt(UINTN J) const { return ReadUnaligned16(Table.OptionNumber[J]); }
  BOOLEAN Find(UINT16 Number, UINTN *Entry) const {
    for (UINTN J = 0; J < Count; ++J) {
      if (NumberAt(J) == Number) {
        if (Entry) *Entry = J;
        return TRUE;
      }
    }
    return FALSE;
  }
  // Entries after J move down, the value J+1 leaves Order, Order values above J drop by one.
  VOID RemoveEntry(UINTN J) {
    // A local count: the compiler cannot tell that CopyMem into Table leaves Count alone.
    const UINTN N = Count;
    if (J >= N) return;
    for (UINTN K = J; K + 1 < N; ++K) {
      CopyMem(Table.OptionNumber[K], Table.OptionNumber[K + 1], sizeof(UINT16));
      Table.EntryEnabled[K] = Table.EntryEnabled[K + 1];
    }
    UINTN Slot = 0;
    while (Slot < N && Table.Order[Slot] != J + 1) ++Slot;
    for (; Slot + 1 < N; ++Slot) Table.Order[Slot] = Table.Order[Slot + 1];
    Table.Order[N - 1] = 0;
    Count = N - 1;
    for (UINTN I = 0; I < Count; ++I) {
      if (Table.Order[I] > J) --Table.Order[I];
    }
    WriteUnaligned16(&Table.Count, static_cast<UINT16>(Count));
  }
  // A power cut between an order write and the table write leaves entries whose option is no
  // longer listed; the next option given that number would inherit them. Such entries go
  // whenever the table is written anyway.
  VOID DropUnlisted(const OrderArray &Order) {
    for (UINTN J = Count; J-- > 0;) {
      if (!Order.Find(NumberAt(J), nullptr)) RemoveEntry(J);
    }
  }
  EFI_STATUS Write(const CHAR16 *Name) {
    return gRT->SetVariable(Name, &gKzVariableGuid, KZ_VAR_NV_BS_RT, sizeof(Table), &Table);
  }
};

// Drops UEFI entry OptionNumber from KZ_UefiBootOrder. Failures only leave the table as it was.
void RemoveFromKzUefiOrder(UINT16 OptionNumber) {
  MakerTable T;
  UINTN J = 0;
  if (EFI_ERROR(T.Read(KZ_VAR_UEFI_BOOT_ORDER)) || !T.Find(OptionNumber, &J)) return;
  T.RemoveEntry(J);
  // Stale entries can only be told while BootOrder reads (an absent one is empty).
  OrderArray Order;
  if (!EFI_ERROR(Order.ReadForUpdate(u"BootOrder"))) T.DropUnlisted(Order);
  T.Write(KZ_VAR_UEFI_BOOT_ORDER);
}

}  // namespace

EFI_STATUS kzbol::ListBootOptions(LoadOptionRecord **Options, UINTN *Count, EFI_STATUS *Unread) {
  *Options = nullptr;
  *Count = 0;
  // A list to show: whatever cannot be read is left out, and nothing here writes on its account.
  UINT16 BootNext = 0;
  EFI_STATUS Status = ReadBootNext(&BootNext);
  const BOOLEAN HasBootNext = !EFI_ERROR(Status);
  *Unread = Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  OrderArray Order;
  Status = Order.Read(u"BootOrder");
  if (Status != EFI_NOT_FOUND && !EFI_ERROR(*Unread)) *Unread = Status;

  const UINTN Wanted = Order.Count + (HasBootNext ? 1 : 0);
  if (Wanted == 0) return EFI_SUCCESS;
  PoolPtr<LoadOptionRecord> Records(
      static_cast<LoadOptionRecord *>(AllocateZeroPool(Wanted * sizeof(LoadOptionRecord))));
  if (!Records) return EFI_OUT_OF_RESOURCES;

  UINTN Produced = 0;
  for (UINTN I = 0; I < Wanted; ++I) {
    UINT16 Number = HasBootNext ? (I == 0 ? BootNext : Order.At(I - 1)) : Order.At(I);
    LoadOptionRecord *R = &Records.get()[Produced];
    Status = ReadBootOption(Number, R);
    if (EFI_ERROR(Status)) {
      // A damaged or missing option leaves the order; a read that failed for another reason
      // (out of pool, a store error) says nothing about the option.
      if (Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER) {
        RemoveFromOrderVariable(u"BootOrder", Number);
      } else if (!EFI_ERROR(*Unread)) {
        *Unread = Status;
      }
      ZeroMem(R, sizeof(*R));
      continue;
    }
    if (HasBootNext && BootNext == R->OptionNumber) R->BootNext = TRUE;
    ++Produced;
  }
  if (Produced == 0) return EFI_SUCCESS;
  if (Produced < Wanted) {
    auto *Smaller = static_cast<LoadOptionRecord *>(
        ReallocatePool(Wanted * sizeof(LoadOptionRecord), Produced * sizeof(LoadOptionRecord), Records.get()));
    // Keeping the larger array is harmless; only the count matters to the caller.
    if (Smaller) {
      Records.release();  // ReallocatePool freed it
      Records.reset(Smaller);
    }
  }
  *Count = Produced;
  *Options = Records.release();
  return EFI_SUCCESS;
}

EFI_STATUS kzbol::ForgetMakerEntries(UINT16 OptionNumber) {
  static const CHAR16 *const Tables[] = {KZ_VAR_UEFI_BOOT_ORDER, KZ_VAR_LEGACY_BOOT_ORDER};
  OrderArray Order;
  BOOLEAN OrderRead = FALSE;
  for (const CHAR16 *Name : Tables) {
    MakerTable T;
    // A table that does not read may hold an entry for the number all the same; only an absent
    // one (or one too large for the layout, which nothing here rewrites) holds none of ours.
    EFI_STATUS Status = T.Read(Name);
    if (Status == EFI_NOT_FOUND || Status == EFI_BUFFER_TOO_SMALL) continue;
    KZ_TRY(Status);
    if (!T.Find(OptionNumber, nullptr)) continue;
    if (!OrderRead) {
      KZ_TRY(Order.ReadForUpdate(u"BootOrder"));
      OrderRead = TRUE;
    }
    // A listed number's entry is its option's own.
    if (Order.Find(OptionNumber, nullptr)) return EFI_SUCCESS;
    T.DropUnlisted(Order);
    KZ_TRY(T.Write(Name));
  }
  return EFI_SUCCESS;
}

VOID kzbol::RemoveMakerTableEntry(const CHAR16 *Name, UINT16 OptionNumber) {
  MakerTable T;
  UINTN J = 0;
  if (EFI_ERROR(T.Read(Name)) || !T.Find(OptionNumber, &J)) return;
  T.RemoveEntry(J);
  T.Write(Name);
}

namespace {

// The lowest number neither in the order nor BootNext whose option variable does not exist.
// With Own (a boot option), an existing option outside the order that equals Own ends the walk
// as well (*Stored TRUE): an earlier boot of the same record stored it there, and a new number
// per boot would fill the store.
EFI_STATUS WalkOptionNumbers(const CHAR16 *OrderName, const LoadOptionRecord *Own, UINT16 *OptionNumber,
                             BOOLEAN *Stored) {
  if (OrderName == nullptr || OptionNumber == nullptr) return EFI_INVALID_PARAMETER;
  // An order we cannot read says nothing about which numbers it holds.
  OrderArray Order;
  KZ_TRY(Order.ReadForUpdate(OrderName));
  const BOOLEAN Boot = OrderName[0] == u'B';
  UINT16 BootNext = 0;
  BOOLEAN HasBootNext = FALSE;
  if (Boot) {
    EFI_STATUS Status = ReadBootNext(&BootNext);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
    HasBootNext = !EFI_ERROR(Status);
  }
  // Every number passed over is listed (at most Listed are) or names a stored option, so a free
  // one turns up within Listed + 1 candidates plus one per stored option met: the search never
  // costs more than what the store holds. Listed numbers below that first bound get one bit
  // each; the rare higher candidate is looked up in the order itself.
  const UINTN Listed = Order.Count + (HasBootNext ? 1 : 0);
  const UINTN Span = Listed + 1;
  PoolPtr<UINT8> Used(static_cast<UINT8 *>(AllocateZeroPool((Span + 7) / 8)));
  if (!Used) return EFI_OUT_OF_RESOURCES;
  auto Mark = [&](UINT16 N) {
    if (N < Span) Used.get()[N / 8] |= static_cast<UINT8>(1u << (N % 8));
  };
  for (UINTN I = 0; I < Order.Count; ++I) Mark(Order.At(I));
  if (HasBootNext) Mark(BootNext);
  auto IsListed = [&](UINTN N) {
    if (N < Span) return (Used.get()[N / 8] & (1u << (N % 8))) != 0;
    return (HasBootNext && N == BootNext) || Order.Find(static_cast<UINT16>(N), nullptr);
  };
  const LoadOptionType Type = Boot ? LoadOptionTypeBoot : LoadOptionTypeDriver;
  UINTN Bound = Span;
  for (UINTN N = 0; N < Bound && N <= 0xFFFF; ++N) {
    if (IsListed(N)) continue;
    // Options outside the order (recovery entries, one-shot targets) keep their numbers too.
    EFI_STATUS Status = ProbeOptionVariable(Type, static_cast<UINT16>(N));
    if (Status == EFI_SUCCESS && Own != nullptr && Boot) {
      LoadOptionRecord Existing;
      Status = ReadBootOption(static_cast<UINT16>(N), &Existing);
      if (!EFI_ERROR(Status)) {
        const BOOLEAN Same = kzbol::LoadOptionRecordsMatch(&Existing, Own);
        FreeLoadOption(&Existing);
        if (Same) {
          *OptionNumber = static_cast<UINT16>(N);
          *Stored = TRUE;
          return EFI_SUCCESS;
        }
      } else if (Status == EFI_INVALID_PARAMETER) {
        Status = EFI_SUCCESS;  // a damaged option is nobody's record, and its number is taken
      }
    }
    if (Status == EFI_NOT_FOUND) {
      *OptionNumber = static_cast<UINT16>(N);
      if (Stored) *Stored = FALSE;
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) return Status;
    ++Bound;
  }
  return EFI_OUT_OF_RESOURCES;
}

}  // namespace

EFI_STATUS kzbol::FindUnlistedBootOptionNumber(const LoadOptionRecord *Option, UINT16 *OptionNumber, BOOLEAN *Stored) {
  if (Option == nullptr || Stored == nullptr) return EFI_INVALID_PARAMETER;
  return WalkOptionNumbers(u"BootOrder", Option, OptionNumber, Stored);
}

EFI_STATUS FindFreeOptionNumber(const CHAR16 *OrderName, UINT16 *OptionNumber) {
  return WalkOptionNumbers(OrderName, nullptr, OptionNumber, nullptr);
}

EFI_STATUS AddToOrderVariable(const CHAR16 *OrderName, UINT16 OptionNumber) {
  if (OrderName == nullptr) return EFI_INVALID_PARAMETER;
  // Rewriting an order we could not read would drop every entry it holds.
  OrderArray Order;
  KZ_TRY(Order.ReadForUpdate(OrderName));
  if (Order.Find(OptionNumber, nullptr)) return EFI_ALREADY_STARTED;
  UINTN Size = (Order.Count + 1) * sizeof(UINT16);
  PoolPtr<UINT8> NewOrder(static_cast<UINT8 *>(AllocatePool(Size)));
  if (!NewOrder) return EFI_OUT_OF_RESOURCES;
  if (Order.Count) CopyMem(NewOrder.get(), Order.Data.get(), Order.Count * sizeof(UINT16));
  WriteUnaligned16(NewOrder.get() + Order.Count * sizeof(UINT16), OptionNumber);
  return gRT->SetVariable(OrderName, &gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT, Size, NewOrder.get());
}

EFI_STATUS RemoveFromOrderVariable(const CHAR16 *OrderName, UINT16 OptionNumber) {
  if (OrderName == nullptr) return EFI_INVALID_PARAMETER;
  OrderArray Order;
  KZ_TRY(Order.Read(OrderName));
  UINTN Index = 0;
  if (!Order.Find(OptionNumber, &Index)) return EFI_NOT_FOUND;
  UINT8 *Bytes = Order.Data.get();
  CopyMem(Bytes + Index * 2, Bytes + (Index + 1) * 2, (Order.Count - Index - 1) * 2);
  KZ_TRY(gRT->SetVariable(OrderName, &gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT, (Order.Count - 1) * 2, Bytes));
  // The maker table follows only once the option really left the order: dropping the entry of an
  // option still listed would lose its enable byte, and the policy would then admit it. The table
  // lists boot options only; a Driver#### sharing the number is not its entry.
  if (StrCmp(OrderName, u"BootOrder") == 0) RemoveFromKzUefiOrder(OptionNumber);
  return EFI_SUCCESS;
}

EFI_STATUS AddLoadOptionVariable(LoadOptionRecord *Option) {
  if (Option == nullptr) return EFI_INVALID_PARAMETER;
  const CHAR16 *OrderName = OrderNameOf(Option->OptionType);
  if (Option->OptionNumber == OPTION_NUMBER_NONE) {
    UINT16 Number = 0;
    KZ_TRY(FindFreeOptionNumber(OrderName, &Number));
    if (Option->OptionType == LoadOptionTypeBoot) KZ_TRY(kzbol::ForgetMakerEntries(Number));
    Option->OptionNumber = Number;
  }
  if (Option->OptionNumber > 0xFFFF) return EFI_INVALID_PARAMETER;
  UINT16 Number = static_cast<UINT16>(Option->OptionNumber);
  KZ_TRY(AddToOrderVariable(OrderName, Number));
  EFI_STATUS Status = WriteLoadOptionVariable(Option);
  if (EFI_ERROR(Status) && (Option->OptionType == LoadOptionTypeBoot || Option->OptionType == LoadOptionTypeDriver)) {
    RemoveFromOrderVariable(OrderName, Number);
  }
  return Status;
}

EFI_STATUS GetBootOptions(LoadOptionRecord **Options, UINTN *Count) {
  if (Options == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Unread = EFI_SUCCESS;
  KZ_TRY(kzbol::ListBootOptions(Options, Count, &Unread));
  if (*Count != 0) return EFI_SUCCESS;
  return EFI_ERROR(Unread) ? Unread : EFI_NOT_FOUND;
}

EFI_STATUS LoadOptionArray::ReadEveryBootOption() {
  FreeLoadOptions(Options_, Count_);
  EFI_STATUS Unread = EFI_SUCCESS;
  KZ_TRY(kzbol::ListBootOptions(&Options_, &Count_, &Unread));
  return Unread;
}

EFI_STATUS FindBootOptionNumber(const LoadOptionRecord *Option, UINT16 *Number) {
  if (Option == nullptr || Number == nullptr) return EFI_INVALID_PARAMETER;
  if (Option->OptionNumber <= 0xFFFF) {
    LoadOptionRecord Stored;
    const EFI_STATUS Status = ReadBootOption(static_cast<UINT16>(Option->OptionNumber), &Stored);
    if (!EFI_ERROR(Status)) {
      const BOOLEAN Match = kzbol::LoadOptionRecordsMatch(&Stored, Option);
      FreeLoadOption(&Stored);
      if (Match) {
        *Number = static_cast<UINT16>(Option->OptionNumber);
        return EFI_SUCCESS;
      }
    } else if (Status != EFI_NOT_FOUND && Status != EFI_INVALID_PARAMETER) {
      return Status;  // an option the store could not read may be this one
    }
  }
  LoadOptionRecord *All = nullptr;
  UINTN Count = 0;
  EFI_STATUS Unread = EFI_SUCCESS;
  KZ_TRY(kzbol::ListBootOptions(&All, &Count, &Unread));
  const INTN Index = FindLoadOption(Option, All, Count);
  if (Index >= 0) *Number = static_cast<UINT16>(All[Index].OptionNumber);
  if (All != nullptr) FreeLoadOptions(All, Count);
  if (Index >= 0) return EFI_SUCCESS;
  return EFI_ERROR(Unread) ? Unread : EFI_NOT_FOUND;
}
