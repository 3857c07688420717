import pathlib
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
