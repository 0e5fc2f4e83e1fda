#!/usr/bin/python3
"""Opens a DXF file with an independent reader (ezdxf) and checks that it needs no repair.

Usage: interop_check.py FILE.dxf

Runs ezdxf's recovering reader and the strict reader followed by an audit; additionally checks
on the raw tags that every handle is unique and every owner (330) names an existing handle.
Prints a JSON summary (entities of the model space and of every block, dimensions with the
contents of their blocks, layers, styles, the "Standard" dimension style) and exits 1 when any
reader reported an error or a fix, 2 when the file cannot be read at all.
"""
import json
import sys

import ezdxf
from ezdxf import recover


def raw_tags(path):
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").splitlines()
    return [(int(lines[i].strip()), lines[i + 1]) for i in range(0, len(lines) - 1, 2)]


def handle_problems(tags):
    problems = []
    handles = set()
    owners = []
    in_header = False
    for code, value in tags:
        if code == 2 and value == "HEADER":
            in_header = True
        elif code == 0 and value == "ENDSEC":
            in_header = False
        if in_header:
            continue
        if code in (5, 105):
            if value in handles:
                problems.append(f"duplicate handle {value}")
            handles.add(value)
        elif code == 330:
            owners.append(value)
    for owner in owners:
        if owner != "0" and owner not in handles:
            problems.append(f"owner {owner} does not exist")
    return problems, len(handles)


def pt(v):
    return [round(float(v[0]), 6), round(float(v[1]), 6)]


def dstyle_overrides(e):
    """Per-dimension overrides from the ACAD DSTYLE XDATA as {group code: value}."""
    if not e.has_xdata("ACAD"):
        return {}
    values = [t.value for t in e.get_xdata("ACAD")]
    if "DSTYLE" not in values:
        return {}
    pairs = values[values.index("DSTYLE") + 2:]
    out = {}
    for i in range(0, len(pairs) - 1, 2):
        if pairs[i] == "}":
            break
        out[str(pairs[i])] = pairs[i + 1]
    return out


def describe(e):
    t = e.dxftype()
    d = {"type": t, "layer": e.dxf.layer}
    if e.dxf.hasattr("color"):
        d["color"] = e.dxf.color
    if e.dxf.hasattr("lineweight"):
        d["lineweight"] = e.dxf.lineweight
    if e.dxf.hasattr("linetype"):
        d["linetype"] = e.dxf.linetype
    if t == "LINE":
        d.update(start=pt(e.dxf.start), end=pt(e.dxf.end))
    elif t in ("ARC", "CIRCLE"):
        d.update(center=pt(e.dxf.center), radius=e.dxf.radius)
        if t == "ARC":
            d.update(start_angle=e.dxf.start_angle, end_angle=e.dxf.end_angle)
    elif t == "LWPOLYLINE":
        d.update(points=[[x, y, b] for x, y, _, _, b in e.get_points()], closed=e.closed)
    elif t == "SOLID":
        d.update(vertices=[pt(e.dxf.get(f"vtx{i}")) for i in range(4)])
    elif t == "TEXT":
        d.update(text=e.dxf.text, insert=pt(e.dxf.insert), height=e.dxf.height,
                 rotation=e.dxf.rotation, halign=e.dxf.halign, valign=e.dxf.valign)
    elif t == "MTEXT":
        d.update(text=e.text, insert=pt(e.dxf.insert), char_height=e.dxf.char_height,
                 rotation=e.dxf.rotation if e.dxf.hasattr("rotation") else 0.0,
                 attachment_point=e.dxf.attachment_point)
    elif t == "INSERT":
        d.update(name=e.dxf.name, insert=pt(e.dxf.insert))
    elif t == "LEADER":
        d.update(vertices=[pt(v) for v in e.vertices])
    elif t == "DIMENSION":
        d.update(block=e.dxf.geometry, dimstyle=e.dxf.dimstyle, dimtype=e.dimtype,
                 text=e.dxf.text, measurement=e.dxf.get("actual_measurement"),
                 defpoint=pt(e.dxf.defpoint), text_midpoint=pt(e.dxf.text_midpoint))
        d["overrides"] = dstyle_overrides(e)
    return d


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = sys.argv[1]
    try:
        tags = raw_tags(path)
        rdoc, rauditor = recover.readfile(path)
        doc = ezdxf.readfile(path)
    except Exception as exc:  # any failure to read is a failed check
        print(json.dumps({"ok": False, "read_error": f"{type(exc).__name__}: {exc}"}))
        return 2
    auditor = doc.audit()
    problems, handle_count = handle_problems(tags)

    def messages(items):
        return [f"{i.code}: {i.message}" for i in items]

    summary = {
        "dxfversion": doc.dxfversion,
        "recover": {"errors": messages(rauditor.errors), "fixes": messages(rauditor.fixes)},
        "audit": {"errors": messages(auditor.errors), "fixes": messages(auditor.fixes)},
        "handles": {"count": handle_count, "problems": problems},
        "header": {k: doc.header.get(k) for k in ("$INSUNITS", "$HANDSEED", "$DIMSTYLE")},
        "layers": {l.dxf.name: {"color": l.dxf.color, "lineweight": l.dxf.lineweight}
                   for l in doc.layers},
        "linetypes": [lt.dxf.name for lt in doc.linetypes],
        "styles": {s.dxf.name: s.dxf.font for s in doc.styles},
        "dimstyle": {},
        "modelspace": [describe(e) for e in doc.modelspace()],
        "blocks": {},
        "dimensions": [],
        "layouts": [l.name for l in doc.layouts],
    }
    std = doc.dimstyles.get("Standard")
    for name in ("dimtxt", "dimasz", "dimrnd", "dimlwe", "dimlwd", "dimtih", "dimtoh", "dimexo",
                 "dimexe", "dimgap", "dimtad", "dimdec", "dimzin"):
        summary["dimstyle"][name.upper()] = std.dxf.get(name)
    for block in doc.blocks:
        if block.name.lower() in ("*model_space", "*paper_space"):
            continue
        summary["blocks"][block.name] = [describe(e) for e in block]

    def collect(layout, where):
        for e in layout:
            if e.dxftype() == "DIMENSION":
                d = describe(e)
                d["owner"] = where
                d["block_entities"] = summary["blocks"].get(d["block"], [])
                summary["dimensions"].append(d)

    collect(doc.modelspace(), "*Model_Space")
    for block in doc.blocks:
        if not block.name.startswith("*"):
            collect(block, block.name)

    failed = (summary["recover"]["errors"] or summary["recover"]["fixes"] or
              summary["audit"]["errors"] or summary["audit"]["fixes"] or problems or
              rauditor.has_errors)
    summary["ok"] = not failed
    print(json.dumps(summary, ensure_ascii=False))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
