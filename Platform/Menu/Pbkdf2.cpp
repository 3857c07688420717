// Written from FIPS 180-4 (SHA-256), RFC 2104 (HMAC) and RFC 8018 (PBKDF2).
#include "Platform/Menu/Pbkdf2.h"

#include "Kit/Memory.h"

namespace {

// Derives key bytes from a password and a salt. Data passes through Sha256Init, Sha256Update and
// Sha256Final in that order: Update gathers 64-byte blocks and Compress folds each full one into
// the eight-word state. HmacSha256 makes a whole keyed hash in one call, while Pbkdf2HmacSha256
// sets up one HmacKey and restarts from its states for every Mac. Nothing is kept between calls
// except in the caller's context.
constexpr UINT32 kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// N must be 1 to 31: at 0 the left shift would be by 32, which is undefined for a UINT32. The
// calls here pass 2 to 25.
inline UINT32 Ror(UINT32 X, int N) { return (X >> N) | (X << (32 - N)); }

VOID Compress(UINT32 State[8], const UINT8 Block[SHA256_BLOCK_SIZE]) {
  UINT32 W[64];
  for (int I = 0; I < 16; ++I) {
    // Words are big-endian: bytes 61 62 63 80 give 0x61626380. The casts come before the shifts
    // because a UINT8 promotes to signed int.
    W[I] = static_cast<UINT32>(Block[4 * I]) << 24 | static_cast<UINT32>(Block[4 * I + 1]) << 16 |
           static_cast<UINT32>(Block[4 * I + 2]) << 8 | Block[4 * I + 3];
  }
  for (int I = 16; I < 64; ++I) {
    UINT32 S0 = Ror(W[I - 15], 7) ^ Ror(W[I - 15], 18) ^ (W[I - 15] >> 3);
    UINT32 S1 = Ror(W[I - 2], 17) ^ Ror(W[I - 2], 19) ^ (W[I - 2] >> 10);
    W[I] = W[I - 16] + S0 + W[I - 7] + S1;
  }
  UINT32 A = State[0], B = State[1], C = State[2], D = State[3], E = State[4], F = State[5], G = State[6], H = State[7];
  for (int I = 0; I < 64; ++I) {
    UINT32 T1 = H + (Ror(E, 6) ^ Ror(E, 11) ^ Ror(E, 25)) + ((E & F) ^ (~E & G)) + kRound[I] + W[I];
    UINT32 T2 = (Ror(A, 2) ^ Ror(A, 13) ^ Ror(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
    // T1 and T2 are taken from the old values first; moving from H back to A then lets each
    // variable receive its neighbour before that is overwritten.
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  State[4] += E;
  State[5] += F;
  State[6] += G;
  State[7] += H;
  // W starts with a copy of the block, which may be key material.
  SecureZeroMem(W, sizeof W);
}

}  // namespace

VOID Sha256Init(Sha256Context *Ctx) {
  static constexpr UINT32 kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  CopyMem(Ctx->State, kInitial, sizeof kInitial);
  Ctx->Length = 0;
  Ctx->Used = 0;
}

VOID Sha256Update(Sha256Context *Ctx, const VOID *Data, UINTN Size) {
  const UINT8 *P = static_cast<const UINT8 *>(Data);
  Ctx->Length += Size;
  while (Size > 0) {
    // Used is below 64 here, so Take is at least 1. With Used 60 and Size 10, 4 bytes complete the
    // block and 6 start the next.
    UINTN Take = SHA256_BLOCK_SIZE - Ctx->Used;
    if (Take > Size) Take = Size;
    CopyMem(Ctx->Block + Ctx->Used, P, Take);
    Ctx->Used += Take;
    P += Take;
    Size -= Take;
    if (Ctx->Used == SHA256_BLOCK_SIZE) {
      Compress(Ctx->State, Ctx->Block);
      Ctx->Used = 0;
    }
  }
}

VOID Sha256Final(Sha256Context *Ctx, UINT8 Digest[SHA256_DIGEST_SIZE]) {
  // Read before padding, because Update counts the padding bytes in Length too.
  UINT64 Bits = Ctx->Length * 8;
  UINT8 Pad = 0x80;
  Sha256Update(Ctx, &Pad, 1);
  // Zeros run up to byte 56, leaving 8 for the length. If the 0x80 lands past that, say Used is
  // 61, three zeros finish this block and 56 more open another.
  Pad = 0;
  while (Ctx->Used != SHA256_BLOCK_SIZE - 8) Sha256Update(Ctx, &Pad, 1);
  UINT8 Tail[8];
  for (int I = 0; I < 8; ++I) Tail[I] = static_cast<UINT8>(Bits >> (56 - 8 * I));
  Sha256Update(Ctx, Tail, 8);
  for (int I = 0; I < 8; ++I) {
    Digest[4 * I] = static_cast<UINT8>(Ctx->State[I] >> 24);
    Digest[4 * I + 1] = static_cast<UINT8>(Ctx->State[I] >> 16);
    Digest[4 * I + 2] = static_cast<UINT8>(Ctx->State[I] >> 8);
    Digest[4 * I + 3] = static_cast<UINT8>(Ctx->State[I]);
  }
  // The context needs Sha256Init before it can be used again.
  SecureZeroMem(Ctx, sizeof *Ctx);
}

VOID HmacSha256(const VOID *Key, UINTN KeySize, const VOID *Data, UINTN DataSize, UINT8 Mac[SHA256_DIGEST_SIZE]) {
  UINT8 Pad[SHA256_BLOCK_SIZE] = {};
  Sha256Context Ctx;
  if (KeySize > SHA256_BLOCK_SIZE) {
    Sha256Init(&Ctx);
    Sha256Update(&Ctx, Key, KeySize);
    // The digest fills the first 32 bytes; the rest of Pad stays zero.
    Sha256Final(&Ctx, Pad);
  } else {
    CopyMem(Pad, Key, KeySize);
  }
  for (UINT8 &B : Pad) B ^= 0x36;
  UINT8 Inner[SHA256_DIGEST_SIZE];
  Sha256Init(&Ctx);
  Sha256Update(&Ctx, Pad, sizeof Pad);
  Sha256Update(&Ctx, Data, DataSize);
  Sha256Final(&Ctx, Inner);
  // One XOR removes the inner pad and applies the outer: K ^ 0x36 becomes K ^ 0x5c.
  for (UINT8 &B : Pad) B ^= 0x36 ^ 0x5c;
  Sha256Init(&Ctx);
  Sha256Update(&Ctx, Pad, sizeof Pad);
  Sha256Update(&Ctx, Inner, sizeof Inner);
  Sha256Final(&Ctx, Mac);
  SecureZeroMem(Pad, sizeof Pad);
  SecureZeroMem(Inner, sizeof Inner);
}

namespace {

// The two keyed states, so each PBKDF2 round costs two compressions instead of four.
struct HmacKey {
  // Each has absorbed exactly one block, so Used is 0 and Length 64, and Final later counts the
  // pad block.
  Sha256Context Inner, Outer;
  HmacKey(const VOID *Key, UINTN KeySize) {
    UINT8 Pad[SHA256_BLOCK_SIZE] = {};
    if (KeySize > SHA256_BLOCK_SIZE) {
      Sha256Init(&Inner);
      Sha256Update(&Inner, Key, KeySize);
      Sha256Final(&Inner, Pad);
    } else {
      CopyMem(Pad, Key, KeySize);
    }
    for (UINT8 &B : Pad) B ^= 0x36;
    Sha256Init(&Inner);
    Sha256Update(&Inner, Pad, sizeof Pad);
    for (UINT8 &B : Pad) B ^= 0x36 ^ 0x5c;
    Sha256Init(&Outer);
    Sha256Update(&Outer, Pad, sizeof Pad);
    SecureZeroMem(Pad, sizeof Pad);
  }
  ~HmacKey() {
    SecureZeroMem(&Inner, sizeof Inner);
    SecureZeroMem(&Outer, sizeof Outer);
  }
  // Works on copies, so the keyed states stay reusable. Data is consumed before Out is written, so
  // both may be the same buffer, as in the PBKDF2 loop.
  VOID Mac(const VOID *Data, UINTN Size, UINT8 Out[SHA256_DIGEST_SIZE]) const {
    Sha256Context Ctx = Inner;
    UINT8 Digest[SHA256_DIGEST_SIZE];
    Sha256Update(&Ctx, Data, Size);
    Sha256Final(&Ctx, Digest);
    Ctx = Outer;
    Sha256Update(&Ctx, Digest, sizeof Digest);
    Sha256Final(&Ctx, Out);
    SecureZeroMem(Digest, sizeof Digest);
  }
};

}  // namespace

VOID Pbkdf2HmacSha256(const VOID *Password, UINTN PasswordSize, const VOID *Salt, UINTN SaltSize, UINT32 Iterations,
                      UINT8 *Out, UINTN OutSize) {
  constexpr UINTN kMaxSalt = 64;
  UINT8 First[kMaxSalt + 4];
  // Keeps the salt and its 4-byte index inside First; salt bytes past 64 are ignored.
  if (SaltSize > kMaxSalt) SaltSize = kMaxSalt;
  HmacKey Key(Password, PasswordSize);
  UINT8 U[SHA256_DIGEST_SIZE], T[SHA256_DIGEST_SIZE];
  // Blocks count from 1. An OutSize of 40 takes two passes, 32 bytes and then 8; 0 writes nothing.
  for (UINT32 BlockIndex = 1; OutSize > 0; ++BlockIndex) {
    CopyMem(First, Salt, SaltSize);
    First[SaltSize] = static_cast<UINT8>(BlockIndex >> 24);
    First[SaltSize + 1] = static_cast<UINT8>(BlockIndex >> 16);
    First[SaltSize + 2] = static_cast<UINT8>(BlockIndex >> 8);
    First[SaltSize + 3] = static_cast<UINT8>(BlockIndex);
    Key.Mac(First, SaltSize + 4, U);
    CopyMem(T, U, sizeof T);
    // The Mac above was the first iteration, so 10000 means 9999 more here; 0 gives the same
    // result as 1.
    for (UINT32 I = 1; I < Iterations; ++I) {
      Key.Mac(U, sizeof U, U);
      for (UINTN J = 0; J < sizeof T; ++J) T[J] ^= U[J];
    }
    UINTN Take = OutSize < sizeof T ? OutSize : sizeof T;
    CopyMem(Out, T, Take);
    Out += Take;
    OutSize -= Take;
  }
  SecureZeroMem(U, sizeof U);
  SecureZeroMem(T, sizeof T);
}
