"""The native part of the quillet package, built by the project's own CMake."""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        source = os.path.dirname(os.path.abspath(__file__))
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        target = os.path.abspath(os.path.dirname(self.get_ext_fullpath(ext.name)))
        configure = ["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DQUILLET_PYTHON=ON", "-DQUILLET_TESTS=OFF", "-DQUILLET_BENCH=OFF",
                     "-DPython_EXECUTABLE=" + sys.executable]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", build, "--target", "_quillet", "-j", jobs],
                       check=True)
        built = os.path.join(build, "python", "quillet")
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(built):
            if name.startswith("_quillet") and name.endswith(".so"):
                shutil.copy2(os.path.join(built, name), os.path.join(target, name))


# Its own scratch directory: build/ is the usual CMake build directory of a checkout.
setup(ext_modules=[CMakeExtension("quillet._quillet")], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": "build-python"}})
