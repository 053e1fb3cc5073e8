#!/usr/bin/python3
"""Renders the fixed scenes with a native and a cross-built orvix_render_scenes
and compares them sample by sample: equal bits, or within the tolerance.

Usage: compare_renders.py --tolerance T --native PROGRAM MODULE
                          --cross PROGRAM MODULE --work DIR [--emulator CMD...]
The emulator words come last: every word after --emulator belongs to it.
Prints one line per scene with its largest difference; exit status 1 when a
scene differs by more than T, has another length, or is missing.
"""
import argparse
import array
import os
import subprocess
import sys


def render(command, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name in os.listdir(out_dir):
        os.remove(os.path.join(out_dir, name))
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    scenes = {}
    for name in sorted(os.listdir(out_dir)):
        samples = array.array("d")
        with open(os.path.join(out_dir, name), "rb") as f:
            samples.frombytes(f.read())
        if sys.byteorder != "little":
            samples.byteswap()
        scenes[name[:-len(".f64")]] = samples
    return scenes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolerance", type=float, required=True)
    parser.add_argument("--native", nargs=2, required=True, metavar=("PROGRAM", "MODULE"))
    parser.add_argument("--cross", nargs=2, required=True, metavar=("PROGRAM", "MODULE"))
    parser.add_argument("--work", required=True)
    parser.add_argument("--emulator", nargs=argparse.REMAINDER, default=[])
    args = parser.parse_args()

    if not os.path.isfile(args.native[0]):
        sys.exit(f"no native render program {args.native[0]}: build it first (make native-renders)")
    native = render([args.native[0], args.native[1], os.path.join(args.work, "native")],
                    os.path.join(args.work, "native"))
    cross = render(args.emulator + [args.cross[0], args.cross[1], os.path.join(args.work, "cross")],
                   os.path.join(args.work, "cross"))
    if not native:
        sys.exit("the native build rendered nothing")

    failed = False
    for name, expected in native.items():
        got = cross.get(name)
        if got is None:
            print(f"{name}: missing from the cross-build")
            failed = True
            continue
        if len(got) != len(expected):
            print(f"{name}: {len(got)} samples, native {len(expected)}")
            failed = True
            continue
        differing = 0
        largest = 0.0
        for a, b in zip(got, expected):
            if a != b and not (a != a and b != b):  # NaN matches NaN
                differing += 1
                d = abs(a - b)
                largest = d if d != d else max(largest, d)
        verdict = "identical" if differing == 0 else (
            f"{differing} samples differ, largest by {largest:.3g}")
        ok = differing == 0 or largest <= args.tolerance
        print(f"{name}: {len(expected)} samples, {verdict}{'' if ok else ' (too far)'}")
        failed = failed or not ok
    for name in cross.keys() - native.keys():
        print(f"{name}: rendered by the cross-build only")
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
