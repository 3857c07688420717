# Firmware world: PE32+ x64 images built by clang for the UEFI (Windows ABI) target, linked by lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_AR llvm-ar)
set(CMAKE_RANLIB llvm-ranlib)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(KZ_WORLD efi)

set(KZ_EFI_FLAGS "--target=x86_64-unknown-windows -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-fno-delayed-template-parsing -fno-stack-protector -mno-red-zone -fshort-wchar -ffunction-sections \
-fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables -Oz -flto")
set(CMAKE_CXX_FLAGS_INIT "${KZ_EFI_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${KZ_EFI_FLAGS}")
set(CMAKE_CXX_LINK_EXECUTABLE
    "lld-link <OBJECTS> <LINK_LIBRARIES> /out:<TARGET> /nodefaultlib /machine:x64 /opt:ref /opt:icf /filealign:32 <LINK_FLAGS>")
