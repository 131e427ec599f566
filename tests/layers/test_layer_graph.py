"""The declared layer graph against the code and the README: the include check the build runs before
each layer compiles, on small trees, and README.md's list of layers against the graph the build
declared (layer-graph.txt, written when the build is configured)."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("TAVRO_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
LAYER_GRAPH = os.environ.get("TAVRO_LAYER_GRAPH", "")
CHECK = SOURCE_DIR / "cmake" / "layer_includes.py"


def check_layer(root, layer, uses):
    files = sorted(str(p) for p in (root / "src" / "core" / layer).iterdir())
    stamp = root / "stamp"
    run = subprocess.run([sys.executable, str(CHECK), "--root", str(root), "--layer", layer, "--uses", *uses,
                          "--stamp", str(stamp), "--files", *files], capture_output=True, text=True)
    return run.returncode, run.stderr, stamp.exists()


SIM_OWN = '#include "core/sim/sim_state.hpp"\n'
INCLUDE_CASES = {
    "its own and its used layers' headers": (
        {"sim_state.cpp": SIM_OWN + '#include <vector>\n#include "core/firmware/image.hpp"\n'
                                    '#include "core/common/result.hpp"\n'}, [], ),
    "a layer it does not use, in the other system's file, line named": (
        {"sim_state.cpp": SIM_OWN + '#include "core/firmware/image.hpp"\n#include "core/common/text.hpp"\n',
         "sim_win32.cpp": '// Windows only.\n\n#include "core/upgrade/http_url.hpp"\n'},
        ["src/core/sim/sim_win32.cpp:3: includes core/upgrade/http_url.hpp, but the layer sim does not use "
         "upgrade (src/core/sim/CMakeLists.txt names the layers it uses: common firmware)"]),
    "the other spellings of an include": (
        {"sim_state.hpp": SIM_OWN + '#include "core/firmware/image.hpp"\n#include "core/common/text.hpp"\n'
                                    '  #  include <core/app/app.hpp>\n',
         "sim_glyphs.inc": '#include "core/screen/frame.hpp"\n'},
        ["src/core/sim/sim_glyphs.inc:1: includes core/screen/frame.hpp, but the layer sim does not use screen",
         "src/core/sim/sim_state.hpp:4: includes core/app/app.hpp, but the layer sim does not use app"]),
    "a climb out of the folder": (
        {"sim_state.cpp": SIM_OWN + '#include "core/firmware/image.hpp"\n#include "core/common/text.hpp"\n'
                                    '#include "../upgrade/http_url.hpp"\n'},
        ["src/core/sim/sim_state.cpp:4: includes ../upgrade/http_url.hpp: a header of another folder is "
         "included as core/<layer>/..., never by a relative path"]),
    "a used layer that no file includes": (
        {"sim_state.cpp": SIM_OWN + '#include "core/common/text.hpp"\n// #include "core/firmware/image.hpp"\n'},
        ["src/core/sim/CMakeLists.txt: the layer sim is declared to use firmware, but none of its files "
         "includes core/firmware/...: take firmware off its list"]),
}


@pytest.mark.parametrize("files, faults", INCLUDE_CASES.values(), ids=INCLUDE_CASES.keys())
def test_include_check(tmp_path, files, faults):
    folder = tmp_path / "src" / "core" / "sim"
    folder.mkdir(parents=True)
    for name, text in files.items():
        (folder / name).write_text(text)
    code, stderr, stamped = check_layer(tmp_path, "sim", ["common", "firmware"])
    assert (code, stamped) == ((1, False) if faults else (0, True)), stderr
    assert len(stderr.splitlines()) == len(faults), stderr
    for fault in faults:
        assert fault in stderr


def declared_graph():
    graph = {}
    for line in pathlib.Path(LAYER_GRAPH).read_text().splitlines():
        layer, _, uses = line.partition(":")
        graph[layer] = set(uses.split())
    return graph


def readme_graph():
    """The "Layers" section's list: "- `NAME`: what it holds (uses `A`, `B`)" or "(uses nothing)"."""
    text = (SOURCE_DIR / "README.md").read_text()
    section = text.split("\n### Layers\n", 1)[1].split("\n#", 1)[0]
    graph = {}
    for line in section.splitlines():
        if line.startswith("- "):
            match = re.fullmatch(r"- `(\w+)`: .+ \(uses ([^()]+)\)", line)
            assert match, f"README.md's layer line is not 'NAME: what it holds (uses ...)': {line}"
            graph[match.group(1)] = set(re.findall(r"`(\w+)`", match.group(2)))
    return graph


@pytest.mark.skipif(not LAYER_GRAPH, reason="needs the build's layer-graph.txt (TAVRO_LAYER_GRAPH)")
def test_readme_lists_the_declared_graph():
    declared = declared_graph()
    assert readme_graph() == declared
    # Every folder of the core is a layer the build knows.
    assert {p.name for p in (SOURCE_DIR / "src" / "core").iterdir() if p.is_dir()} == set(declared)
