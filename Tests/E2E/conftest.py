import hashlib
import pathlib
import struct
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "Tools" / "qemu"))
import harness  # noqa: E402


@pytest.fixture
def boot(request):
    """Starts one machine per call (fresh disk and variable store); all are ended after the test."""
    machines = []

    def start(**kw):
        m = harness.Machine(name=kw.pop("name", f"{request.node.name}-{len(machines)}"), **kw)
        machines.append(m)
        return m.start()

    yield start
    for m in machines:
        m.close()


def record(name, value):
    """Appends one measurement to build/e2e/measurements.txt."""
    harness.ARTIFACTS.mkdir(parents=True, exist_ok=True)
    with open(harness.ARTIFACTS / "measurements.txt", "a") as f:
        f.write(f"{name} {value}\n")


ADMIN_SEED = "AdminRecordSeed"
ADMIN_SEEDED = "[kz] admin record seed status=0x0"


def admin_record(password, salt=b"\x5a" * 16, iterations=10000):
    """The administrator password record as the menu services store writes it."""
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-16-le"), salt, iterations, 32)
    return struct.pack("<II", 1, iterations) + salt + digest


POWER_ON_SEEDED = "[kz] power-on record seed status=0x0"


def with_admin_password(password, config=(), extra_files=(), instruments=(), power_on=None, **kw):
    """boot() arguments for a machine whose administrator password is `password` (None: none) and,
    with power_on, whose power-on password is that: a test-only instrument writes the records into
    the variable store before the prompt (ADMIN_SEEDED, POWER_ON_SEEDED), as Setup would have; no
    firmware image reads a password from a disk."""
    files = [("/KZ/ADMINREC.BIN", admin_record(password))] if password is not None else []
    if power_on is not None:
        files.append(("/KZ/POWERREC.BIN", admin_record(power_on)))
    return dict(kw, config=[f"run={ADMIN_SEED}", *config], instruments=(ADMIN_SEED, *instruments),
                extra_files=[*files, *extra_files])
