"""The build of the avf package's compiled module for `pip install .` (see pyproject.toml): the
project's own CMake configures the tree for the interpreter pip runs and builds the module alone;
the module is then put where setuptools packs it. The version is the project's."""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(avftools VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DAVF_TESTS=OFF",
                               "-DAVF_PYTHON_REQUIRED=ON", "-DPython3_EXECUTABLE=" + sys.executable])
        subprocess.check_call(["cmake", "--build", build, "--target", "_avf", "--parallel", jobs])
        built = glob.glob(os.path.join(build, "python", "avf", "_avf*.so"))
        if len(built) != 1:
            raise RuntimeError("the build left %d compiled modules in %s" % (len(built), build))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=["avf"],
    ext_modules=[Extension("avf._avf", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the CMake build folder (build/), not in it.
    options={"build": {"build_base": "build-pip"}},
)
