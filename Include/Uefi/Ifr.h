// Internal Forms Representation (UEFI 2.x section 33.3.8): the opcode values, the byte-packed
// records of the opcodes Setup pages use, and the EDK II GUID-opcode extensions (label, banner,
// class, subclass). Variable parts (class GUID lists, store names, value lists) follow the
// records and are not declared as members.
#pragma once

#include "Hii.h"
#include "UefiBase.h"

struct KZ_PACKED EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  UINT8 Length : 7;  // the whole opcode, header included
  UINT8 Scope : 1;   // opens a scope that an EFI_IFR_END closes
};
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);

#define EFI_IFR_FORM_OP 0x01
#define EFI_IFR_SUBTITLE_OP 0x02
#define EFI_IFR_TEXT_OP 0x03
#define EFI_IFR_IMAGE_OP 0x04
#define EFI_IFR_ONE_OF_OP 0x05
#define EFI_IFR_CHECKBOX_OP 0x06
#define EFI_IFR_NUMERIC_OP 0x07
#define EFI_IFR_PASSWORD_OP 0x08
#define EFI_IFR_ONE_OF_OPTION_OP 0x09
#define EFI_IFR_SUPPRESS_IF_OP 0x0A
#define EFI_IFR_LOCKED_OP 0x0B
#define EFI_IFR_ACTION_OP 0x0C
#define EFI_IFR_RESET_BUTTON_OP 0x0D
#define EFI_IFR_FORM_SET_OP 0x0E
#define EFI_IFR_REF_OP 0x0F
#define EFI_IFR_NO_SUBMIT_IF_OP 0x10
#define EFI_IFR_INCONSISTENT_IF_OP 0x11
#define EFI_IFR_EQ_ID_VAL_OP 0x12
#define EFI_IFR_EQ_ID_ID_OP 0x13
#define EFI_IFR_EQ_ID_VAL_LIST_OP 0x14
#define EFI_IFR_AND_OP 0x15
#define EFI_IFR_OR_OP 0x16
#define EFI_IFR_NOT_OP 0x17
#define EFI_IFR_RULE_OP 0x18
#define EFI_IFR_GRAY_OUT_IF_OP 0x19
#define EFI_IFR_DATE_OP 0x1A
#define EFI_IFR_TIME_OP 0x1B
#define EFI_IFR_STRING_OP 0x1C
#define EFI_IFR_REFRESH_OP 0x1D
#define EFI_IFR_DISABLE_IF_OP 0x1E
#define EFI_IFR_ANIMATION_OP 0x1F
#define EFI_IFR_TO_LOWER_OP 0x20
#define EFI_IFR_TO_UPPER_OP 0x21
#define EFI_IFR_MAP_OP 0x22
#define EFI_IFR_ORDERED_LIST_OP 0x23
#define EFI_IFR_VARSTORE_OP 0x24
#define EFI_IFR_VARSTORE_NAME_VALUE_OP 0x25
#define EFI_IFR_VARSTORE_EFI_OP 0x26
#define EFI_IFR_VARSTORE_DEVICE_OP 0x27
#define EFI_IFR_VERSION_OP 0x28
#define EFI_IFR_END_OP 0x29
#define EFI_IFR_MATCH_OP 0x2A
#define EFI_IFR_GET_OP 0x2B
#define EFI_IFR_SET_OP 0x2C
#define EFI_IFR_READ_OP 0x2D
#define EFI_IFR_WRITE_OP 0x2E
#define EFI_IFR_EQUAL_OP 0x2F
#define EFI_IFR_NOT_EQUAL_OP 0x30
#define EFI_IFR_GREATER_THAN_OP 0x31
#define EFI_IFR_GREATER_EQUAL_OP 0x32
#define EFI_IFR_LESS_THAN_OP 0x33
#define EFI_IFR_LESS_EQUAL_OP 0x34
#define EFI_IFR_BITWISE_AND_OP 0x35
#define EFI_IFR_BITWISE_OR_OP 0x36
#define EFI_IFR_BITWISE_NOT_OP 0x37
#define EFI_IFR_SHIFT_LEFT_OP 0x38
#define EFI_IFR_SHIFT_RIGHT_OP 0x39
#define EFI_IFR_ADD_OP 0x3A
#define EFI_IFR_SUBTRACT_OP 0x3B
#define EFI_IFR_MULTIPLY_OP 0x3C
#define EFI_IFR_DIVIDE_OP 0x3D
#define EFI_IFR_MODULO_OP 0x3E
#define EFI_IFR_RULE_REF_OP 0x3F
#define EFI_IFR_QUESTION_REF1_OP 0x40
#define EFI_IFR_QUESTION_REF2_OP 0x41
#define EFI_IFR_UINT8_OP 0x42
#define EFI_IFR_UINT16_OP 0x43
#define EFI_IFR_UINT32_OP 0x44
#define EFI_IFR_UINT64_OP 0x45
#define EFI_IFR_TRUE_OP 0x46
#define EFI_IFR_FALSE_OP 0x47
#define EFI_IFR_TO_UINT_OP 0x48
#define EFI_IFR_TO_STRING_OP 0x49
#define EFI_IFR_TO_BOOLEAN_OP 0x4A
#define EFI_IFR_MID_OP 0x4B
#define EFI_IFR_FIND_OP 0x4C
#define EFI_IFR_TOKEN_OP 0x4D
#define EFI_IFR_STRING_REF1_OP 0x4E
#define EFI_IFR_STRING_REF2_OP 0x4F
#define EFI_IFR_CONDITIONAL_OP 0x50
#define EFI_IFR_QUESTION_REF3_OP 0x51
#define EFI_IFR_ZERO_OP 0x52
#define EFI_IFR_ONE_OP 0x53
#define EFI_IFR_ONES_OP 0x54
#define EFI_IFR_UNDEFINED_OP 0x55
#define EFI_IFR_LENGTH_OP 0x56
#define EFI_IFR_DUP_OP 0x57
#define EFI_IFR_THIS_OP 0x58
#define EFI_IFR_SPAN_OP 0x59
#define EFI_IFR_VALUE_OP 0x5A
#define EFI_IFR_DEFAULT_OP 0x5B
#define EFI_IFR_DEFAULTSTORE_OP 0x5C
#define EFI_IFR_FORM_MAP_OP 0x5D
#define EFI_IFR_CATENATE_OP 0x5E
#define EFI_IFR_GUID_OP 0x5F
#define EFI_IFR_SECURITY_OP 0x60
#define EFI_IFR_MODAL_TAG_OP 0x61
#define EFI_IFR_REFRESH_ID_OP 0x62
#define EFI_IFR_WARNING_IF_OP 0x63
#define EFI_IFR_MATCH2_OP 0x64

// Statement and question headers.

struct KZ_PACKED EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};
static_assert(sizeof(EFI_IFR_STATEMENT_HEADER) == 4);

struct KZ_PACKED EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  EFI_VARSTORE_ID VarStoreId;
  union KZ_PACKED {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);
KZ_OFFSET_IS(EFI_IFR_QUESTION_HEADER, QuestionId, 4);
KZ_OFFSET_IS(EFI_IFR_QUESTION_HEADER, VarStoreId, 6);
KZ_OFFSET_IS(EFI_IFR_QUESTION_HEADER, VarStoreInfo, 8);
KZ_OFFSET_IS(EFI_IFR_QUESTION_HEADER, Flags, 10);

// Question flags.
#define EFI_IFR_FLAG_READ_ONLY 0x01
#define EFI_IFR_FLAG_CALLBACK 0x04
#define EFI_IFR_FLAG_RESET_REQUIRED 0x10
#define EFI_IFR_FLAG_REST_STYLE 0x20
#define EFI_IFR_FLAG_RECONNECT_REQUIRED 0x40
#define EFI_IFR_FLAG_OPTIONS_ONLY 0x80

// Form set and form.

// Followed by (Flags & EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK) class GUIDs.
struct KZ_PACKED EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_FORM_SET) == 23);
KZ_OFFSET_IS(EFI_IFR_FORM_SET, FormSetTitle, 18);
KZ_OFFSET_IS(EFI_IFR_FORM_SET, Flags, 22);
#define EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK 0x03

struct KZ_PACKED EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
};
static_assert(sizeof(EFI_IFR_FORM) == 6);

// Statements.

struct KZ_PACKED EFI_IFR_SUBTITLE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_SUBTITLE) == 7);
#define EFI_IFR_FLAGS_HORIZONTAL 0x01

struct KZ_PACKED EFI_IFR_TEXT {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_STRING_ID TextTwo;
};
static_assert(sizeof(EFI_IFR_TEXT) == 8);

struct KZ_PACKED EFI_IFR_RESET_BUTTON {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_DEFAULT_ID DefaultId;
};
static_assert(sizeof(EFI_IFR_RESET_BUTTON) == 8);

// Questions. REF has five encodings told apart by Header.Length.

struct KZ_PACKED EFI_IFR_REF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
};
struct KZ_PACKED EFI_IFR_REF2 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
};
struct KZ_PACKED EFI_IFR_REF3 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
};
struct KZ_PACKED EFI_IFR_REF4 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
  EFI_STRING_ID DevicePath;
};
struct KZ_PACKED EFI_IFR_REF5 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
};
static_assert(sizeof(EFI_IFR_REF) == 15 && sizeof(EFI_IFR_REF2) == 17 && sizeof(EFI_IFR_REF3) == 33 &&
              sizeof(EFI_IFR_REF4) == 35 && sizeof(EFI_IFR_REF5) == 13);
KZ_OFFSET_IS(EFI_IFR_REF, FormId, 13);

struct KZ_PACKED EFI_IFR_ACTION {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_STRING_ID QuestionConfig;
};
struct KZ_PACKED EFI_IFR_ACTION_1 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
};
static_assert(sizeof(EFI_IFR_ACTION) == 15 && sizeof(EFI_IFR_ACTION_1) == 13);

// Minimum, maximum and step of ONE_OF and NUMERIC; only the member for the question's width
// (Flags & EFI_IFR_NUMERIC_SIZE) is stored, so Header.Length is 14 + 3, 6, 12 or 24.
union KZ_PACKED MINMAXSTEP_DATA {
  struct KZ_PACKED {
    UINT8 MinValue;
    UINT8 MaxValue;
    UINT8 Step;
  } u8;
  struct KZ_PACKED {
    UINT16 MinValue;
    UINT16 MaxValue;
    UINT16 Step;
  } u16;
  struct KZ_PACKED {
    UINT32 MinValue;
    UINT32 MaxValue;
    UINT32 Step;
  } u32;
  struct KZ_PACKED {
    UINT64 MinValue;
    UINT64 MaxValue;
    UINT64 Step;
  } u64;
};
static_assert(sizeof(MINMAXSTEP_DATA) == 24);

struct KZ_PACKED EFI_IFR_ONE_OF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  MINMAXSTEP_DATA data;
};
static_assert(sizeof(EFI_IFR_ONE_OF) == 38);
KZ_OFFSET_IS(EFI_IFR_ONE_OF, Flags, 13);
KZ_OFFSET_IS(EFI_IFR_ONE_OF, data, 14);

struct KZ_PACKED EFI_IFR_NUMERIC {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  MINMAXSTEP_DATA data;
};
static_assert(sizeof(EFI_IFR_NUMERIC) == 38);
KZ_OFFSET_IS(EFI_IFR_NUMERIC, data, 14);

#define EFI_IFR_MINMAXSTEP_OFFSET 14
#define EFI_IFR_MINMAXSTEP_SIZE(Flags) (3u << ((Flags)&EFI_IFR_NUMERIC_SIZE))

// ONE_OF and NUMERIC flags.
#define EFI_IFR_NUMERIC_SIZE 0x03
#define EFI_IFR_NUMERIC_SIZE_1 0x00
#define EFI_IFR_NUMERIC_SIZE_2 0x01
#define EFI_IFR_NUMERIC_SIZE_4 0x02
#define EFI_IFR_NUMERIC_SIZE_8 0x03
#define EFI_IFR_DISPLAY 0x30
#define EFI_IFR_DISPLAY_INT_DEC 0x00
#define EFI_IFR_DISPLAY_UINT_DEC 0x10
#define EFI_IFR_DISPLAY_UINT_HEX 0x20

// Only Type's bytes of Value are stored: Header.Length is 6 plus the value's size.
struct KZ_PACKED EFI_IFR_ONE_OF_OPTION {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(sizeof(EFI_IFR_ONE_OF_OPTION) == 28);
KZ_OFFSET_IS(EFI_IFR_ONE_OF_OPTION, Flags, 4);
KZ_OFFSET_IS(EFI_IFR_ONE_OF_OPTION, Type, 5);
KZ_OFFSET_IS(EFI_IFR_ONE_OF_OPTION, Value, 6);
#define EFI_IFR_ONE_OF_OPTION_VALUE_OFFSET 6

#define EFI_IFR_OPTION_DEFAULT 0x10
#define EFI_IFR_OPTION_DEFAULT_MFG 0x20

struct KZ_PACKED EFI_IFR_CHECKBOX {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_CHECKBOX) == 14);
#define EFI_IFR_CHECKBOX_DEFAULT 0x01
#define EFI_IFR_CHECKBOX_DEFAULT_MFG 0x02

struct KZ_PACKED EFI_IFR_STRING {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 MinSize;
  UINT8 MaxSize;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_STRING) == 16);
#define EFI_IFR_STRING_MULTI_LINE 0x01

struct KZ_PACKED EFI_IFR_PASSWORD {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT16 MinSize;
  UINT16 MaxSize;
};
static_assert(sizeof(EFI_IFR_PASSWORD) == 17);

struct KZ_PACKED EFI_IFR_ORDERED_LIST {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 MaxContainers;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_ORDERED_LIST) == 15);
#define EFI_IFR_UNIQUE_SET 0x01
#define EFI_IFR_NO_EMPTY_SET 0x02

struct KZ_PACKED EFI_IFR_DATE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
struct KZ_PACKED EFI_IFR_TIME {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_DATE) == 14 && sizeof(EFI_IFR_TIME) == 14);
#define QF_DATE_YEAR_SUPPRESS 0x01
#define QF_DATE_MONTH_SUPPRESS 0x02
#define QF_DATE_DAY_SUPPRESS 0x04
#define QF_DATE_STORAGE 0x30
#define QF_TIME_HOUR_SUPPRESS 0x01
#define QF_TIME_MINUTE_SUPPRESS 0x02
#define QF_TIME_SECOND_SUPPRESS 0x04
#define QF_TIME_STORAGE 0x30
#define QF_STORAGE_NORMAL 0x00
#define QF_STORAGE_TIME 0x10
#define QF_STORAGE_WAKEUP 0x20

// Defaults and variable stores.

struct KZ_PACKED EFI_IFR_DEFAULTSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  UINT16 DefaultId;
};
static_assert(sizeof(EFI_IFR_DEFAULTSTORE) == 6);

#define EFI_HII_DEFAULT_CLASS_STANDARD 0x0000
#define EFI_HII_DEFAULT_CLASS_MANUFACTURING 0x0001
#define EFI_HII_DEFAULT_CLASS_SAFE 0x0002
#define EFI_HII_DEFAULT_CLASS_PLATFORM_BEGIN 0x4000
#define EFI_HII_DEFAULT_CLASS_PLATFORM_END 0x7FFF
#define EFI_HII_DEFAULT_CLASS_HARDWARE_BEGIN 0x8000
#define EFI_HII_DEFAULT_CLASS_HARDWARE_END 0xBFFF
#define EFI_HII_DEFAULT_CLASS_FIRMWARE_BEGIN 0xC000
#define EFI_HII_DEFAULT_CLASS_FIRMWARE_END 0xFFFF

// Only Type's bytes of Value are stored: Header.Length is 5 plus the value's size.
struct KZ_PACKED EFI_IFR_DEFAULT {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(sizeof(EFI_IFR_DEFAULT) == 27);
KZ_OFFSET_IS(EFI_IFR_DEFAULT, Value, 5);
#define EFI_IFR_DEFAULT_VALUE_OFFSET 5

// The default is the value of the expression in its scope.
struct KZ_PACKED EFI_IFR_DEFAULT_2 {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
};
static_assert(sizeof(EFI_IFR_DEFAULT_2) == 5);

// Followed by the NUL-terminated ASCII store name.
struct KZ_PACKED EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  UINT16 Size;
};
static_assert(sizeof(EFI_IFR_VARSTORE) == 22);
KZ_OFFSET_IS(EFI_IFR_VARSTORE, Guid, 2);
KZ_OFFSET_IS(EFI_IFR_VARSTORE, VarStoreId, 18);
KZ_OFFSET_IS(EFI_IFR_VARSTORE, Size, 20);
#define EFI_IFR_VARSTORE_NAME_OFFSET 22

// Followed by the NUL-terminated ASCII variable name.
struct KZ_PACKED EFI_IFR_VARSTORE_EFI {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT16 Size;
};
static_assert(sizeof(EFI_IFR_VARSTORE_EFI) == 26);
KZ_OFFSET_IS(EFI_IFR_VARSTORE_EFI, Guid, 4);
KZ_OFFSET_IS(EFI_IFR_VARSTORE_EFI, Attributes, 20);
KZ_OFFSET_IS(EFI_IFR_VARSTORE_EFI, Size, 24);

struct KZ_PACKED EFI_IFR_VARSTORE_NAME_VALUE {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_IFR_VARSTORE_NAME_VALUE) == 20);

// Conditions and expressions. The scope of SUPPRESS_IF, GRAY_OUT_IF and DISABLE_IF holds one
// expression and then the statements it governs; EFI_IFR_END closes it.

struct KZ_PACKED EFI_IFR_SUPPRESS_IF {
  EFI_IFR_OP_HEADER Header;
};
struct KZ_PACKED EFI_IFR_GRAY_OUT_IF {
  EFI_IFR_OP_HEADER Header;
};
struct KZ_PACKED EFI_IFR_DISABLE_IF {
  EFI_IFR_OP_HEADER Header;
};
struct KZ_PACKED EFI_IFR_INCONSISTENT_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Error;
};
struct KZ_PACKED EFI_IFR_NO_SUBMIT_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Error;
};
struct KZ_PACKED EFI_IFR_WARNING_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Warning;
  UINT8 TimeOut;
};
static_assert(sizeof(EFI_IFR_SUPPRESS_IF) == 2 && sizeof(EFI_IFR_GRAY_OUT_IF) == 2 && sizeof(EFI_IFR_DISABLE_IF) == 2 &&
              sizeof(EFI_IFR_INCONSISTENT_IF) == 4 && sizeof(EFI_IFR_NO_SUBMIT_IF) == 4 &&
              sizeof(EFI_IFR_WARNING_IF) == 5);

struct KZ_PACKED EFI_IFR_EQ_ID_VAL {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  UINT16 Value;
};
static_assert(sizeof(EFI_IFR_EQ_ID_VAL) == 6);

struct KZ_PACKED EFI_IFR_EQ_ID_ID {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId1;
  EFI_QUESTION_ID QuestionId2;
};
static_assert(sizeof(EFI_IFR_EQ_ID_ID) == 6);

// Followed by ListLength UINT16 values.
struct KZ_PACKED EFI_IFR_EQ_ID_VAL_LIST {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  UINT16 ListLength;
};
static_assert(sizeof(EFI_IFR_EQ_ID_VAL_LIST) == 6);

struct KZ_PACKED EFI_IFR_AND {
  EFI_IFR_OP_HEADER Header;
};
struct KZ_PACKED EFI_IFR_OR {
  EFI_IFR_OP_HEADER Header;
};
struct KZ_PACKED EFI_IFR_NOT {
  EFI_IFR_OP_HEADER Header;
};
struct KZ_PACKED EFI_IFR_TRUE {
  EFI_IFR_OP_HEADER Header;
};
struct KZ_PACKED EFI_IFR_FALSE {
  EFI_IFR_OP_HEADER Header;
};
struct KZ_PACKED EFI_IFR_END {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_AND) == 2 && sizeof(EFI_IFR_OR) == 2 && sizeof(EFI_IFR_NOT) == 2 &&
              sizeof(EFI_IFR_TRUE) == 2 && sizeof(EFI_IFR_FALSE) == 2 && sizeof(EFI_IFR_END) == 2);

struct KZ_PACKED EFI_IFR_QUESTION_REF1 {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
};
struct KZ_PACKED EFI_IFR_UINT8 {
  EFI_IFR_OP_HEADER Header;
  UINT8 Value;
};
struct KZ_PACKED EFI_IFR_UINT16 {
  EFI_IFR_OP_HEADER Header;
  UINT16 Value;
};
struct KZ_PACKED EFI_IFR_UINT32 {
  EFI_IFR_OP_HEADER Header;
  UINT32 Value;
};
struct KZ_PACKED EFI_IFR_UINT64 {
  EFI_IFR_OP_HEADER Header;
  UINT64 Value;
};
struct KZ_PACKED EFI_IFR_VALUE {
  EFI_IFR_OP_HEADER Header;
};
struct KZ_PACKED EFI_IFR_REFRESH {
  EFI_IFR_OP_HEADER Header;
  UINT8 RefreshInterval;
};
struct KZ_PACKED EFI_IFR_LOCKED {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_QUESTION_REF1) == 4 && sizeof(EFI_IFR_UINT8) == 3 && sizeof(EFI_IFR_UINT16) == 4 &&
              sizeof(EFI_IFR_UINT32) == 6 && sizeof(EFI_IFR_UINT64) == 10 && sizeof(EFI_IFR_REFRESH) == 3);

// GUID opcode and the EDK II extensions carried in it.

struct KZ_PACKED EFI_IFR_GUID {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_IFR_GUID) == 18);

inline constexpr EFI_GUID gEfiIfrTianoGuid = {
    0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};
inline constexpr EFI_GUID gEfiIfrFrameworkGuid = {
    0x31CA5D1A, 0xD511, 0x4931, {0xB7, 0x82, 0xAE, 0x6B, 0x2B, 0x17, 0x8C, 0xD7}};

#define EFI_IFR_EXTEND_OP_LABEL 0x0
#define EFI_IFR_EXTEND_OP_BANNER 0x1
#define EFI_IFR_EXTEND_OP_TIMEOUT 0x2
#define EFI_IFR_EXTEND_OP_CLASS 0x3
#define EFI_IFR_EXTEND_OP_SUBCLASS 0x4

struct KZ_PACKED EFI_IFR_GUID_LABEL {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;  // gEfiIfrTianoGuid
  UINT8 ExtendOpCode;
  UINT16 Number;
};
static_assert(sizeof(EFI_IFR_GUID_LABEL) == 21);
KZ_OFFSET_IS(EFI_IFR_GUID_LABEL, ExtendOpCode, 18);
KZ_OFFSET_IS(EFI_IFR_GUID_LABEL, Number, 19);

struct KZ_PACKED EFI_IFR_GUID_BANNER {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  EFI_STRING_ID Title;
  UINT16 LineNumber;
  UINT8 Alignment;
};
static_assert(sizeof(EFI_IFR_GUID_BANNER) == 24);
#define EFI_IFR_BANNER_ALIGN_LEFT 0
#define EFI_IFR_BANNER_ALIGN_CENTER 1
#define EFI_IFR_BANNER_ALIGN_RIGHT 2

struct KZ_PACKED EFI_IFR_GUID_TIMEOUT {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 TimeOut;
};
static_assert(sizeof(EFI_IFR_GUID_TIMEOUT) == 21);

struct KZ_PACKED EFI_IFR_GUID_CLASS {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Class;
};
static_assert(sizeof(EFI_IFR_GUID_CLASS) == 21);
KZ_OFFSET_IS(EFI_IFR_GUID_CLASS, Class, 19);

struct KZ_PACKED EFI_IFR_GUID_SUBCLASS {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 SubClass;
};
static_assert(sizeof(EFI_IFR_GUID_SUBCLASS) == 21);
KZ_OFFSET_IS(EFI_IFR_GUID_SUBCLASS, SubClass, 19);

// Class and subclass values of the EDK II extension.
#define EFI_NON_DEVICE_CLASS 0x00
#define EFI_DISK_DEVICE_CLASS 0x01
#define EFI_VIDEO_DEVICE_CLASS 0x02
#define EFI_NETWORK_DEVICE_CLASS 0x04
#define EFI_INPUT_DEVICE_CLASS 0x08
#define EFI_ON_BOARD_DEVICE_CLASS 0x10
#define EFI_OTHER_DEVICE_CLASS 0x20
#define EFI_SETUP_APPLICATION_SUBCLASS 0x00
#define EFI_GENERAL_APPLICATION_SUBCLASS 0x01
#define EFI_FRONT_PAGE_SUBCLASS 0x02
#define EFI_SINGLE_USE_SUBCLASS 0x03

// The end label that closes an insertion range.
#define EFI_IFR_LABEL_END_NUMBER 0xFFFF
