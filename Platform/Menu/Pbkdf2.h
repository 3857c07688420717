// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256 for the password records.
#pragma once

#include "Uefi/UefiBase.h"

#define SHA256_DIGEST_SIZE 32
#define SHA256_BLOCK_SIZE 64

struct Sha256Context {
  UINT32 State[8];
  UINT64 Length;  // bytes hashed so far
  UINT8 Block[SHA256_BLOCK_SIZE];
  UINTN Used;
};

VOID Sha256Init(Sha256Context *Ctx);
VOID Sha256Update(Sha256Context *Ctx, const VOID *Data, UINTN Size);
VOID Sha256Final(Sha256Context *Ctx, UINT8 Digest[SHA256_DIGEST_SIZE]);

VOID HmacSha256(const VOID *Key, UINTN KeySize, const VOID *Data, UINTN DataSize, UINT8 Mac[SHA256_DIGEST_SIZE]);

// Every intermediate value is wiped before returning.
VOID Pbkdf2HmacSha256(const VOID *Password, UINTN PasswordSize, const VOID *Salt, UINTN SaltSize, UINT32 Iterations,
                      UINT8 *Out, UINTN OutSize);
