#!/usr/bin/env python3
"""Writes the golden classifier definition files and base64url strings.

The documents are built here from the file's key tables, key by key, with
Python's own json and base64 modules, so the C++ writer is compared with an
independent rendering. Run from this folder: python3 make_golden.py
"""
import base64
import json

INPUTS = {"TrainingSampleFile": "samples.shp", "Raster1": "scene.tif"}


def root(definition):
    return {"QuorClassifierDefinitionFile": 0, "FileVersion": 3, "NumberDefinitions": 1,
            "Definitions": [definition]}


def cls(value, name, r, g, b):
    d = {"ClassValue": value}
    if name:
        d["ClassName"] = name
    d.update({"Red": r, "Green": g, "Blue": b})
    return d


def mlc_stats(records):
    out = []
    for count, lndet, means, inv in records:
        n = len(means)
        upper = [inv[i][j] for i in range(n) for j in range(i, n)]
        out.append({"Count": count, "LnDet": lndet, "Means": means, "InvCovarMat": upper})
    return out


def b64_strings(data):
    # No "=" padding: a short last group still gives four characters, its
    # missing bytes encoded as zero bits ("A").
    return [base64.urlsafe_b64encode(data[i:i + 768]).decode().replace("=", "A") for i in range(0, len(data), 768)]


def model_bytes(n):
    return bytes((i * 37 + 11) % 256 for i in range(n))


def iso():
    d = {"Classifier": "IsoCluster", "NumberClasses": 3, "RasterIsSegmented": False, "NumberBands": 2,
         "Classes": [cls(i, "", -1, -1, -1) for i in range(3)],
         "Mins": [0.0, 1.5], "Maxs": [255.0, 200.25]}
    d.update(INPUTS)
    d.update({"IsoParams_MaxNumClasses": 5, "IsoParams_MaxNumIterations": 20,
              "IsoParams_MaxNumMergesPerIteration": 3, "IsoParams_MaxMergeDistance": 0.5,
              "IsoParams_MinNumPointsPerCluster": 20, "IsoParams_SkipFactor": 10})
    d["MLC_Stats"] = mlc_stats([(100 + c, -1.25 * c + 0.5, [10.0 + c, 20.5 + c], [[1.0, 2.0], [3.0, 4.0 + c]])
                                for c in range(3)])
    return root(d)


def mlc():
    inv = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0]]
    d = {"Classifier": "MaximumLikelihood", "NumberClasses": 3, "RasterIsSegmented": False, "NumberBands": 3,
         "Classes": [cls(1, "Water", 0, 0, 255), cls(2, "", -1, -1, -1), cls(5, "For\u00eat", 34, 139, 34)]}
    d.update(INPUTS)
    d["CrossValidationRate"] = 0.875
    d["MLC_Stats"] = mlc_stats([(40, 1.5, [1.0, 2.0, 3.0], inv), (41, -0.25, [4.0, 5.0, 6.0], inv),
                                (42, 2.0, [7.0, 8.0, 9.0], inv)])
    return root(d)


def rt():
    data = model_bytes(769)
    d = {"Classifier": "RandomTrees", "NumberClasses": 2, "RasterIsSegmented": False, "NumberBands": 4,
         "Classes": [cls(10, "Urban", 255, 0, 0), cls(20, "Crop", 255, 255, 0)]}
    d.update(INPUTS)
    d.update({"MaxNumTrees": 50, "MaxTreeDepth": 30, "MaxNumSamplesPerClass": 1000, "CrossValidationRate": 0.9375,
              "NumberTrees": 50, "VariableImportance": [v / 8.0 for v in (1.0, 3.0, 0.0, 4.0)],
              "SizeOfByteArray": len(data), "MaxStringSizeUsed": 1024, "NumberOfStrings": (len(data) + 767) // 768,
              "ByteArrayAsArrayOfStrings": b64_strings(data)})
    return root(d)


def svm():
    coef = [[1.0, -1.0, 0.5, -0.5], [0.25, 0.75, -1.0, 1.0]]
    vectors = [[0.1, 0.2], [0.3, 0.4], [0.5, 0.6], [0.7, 0.8]]
    d = {"Classifier": "SupportVector", "NumberClasses": 3, "RasterIsSegmented": False, "NumberBands": 2,
         "Classes": [cls(1, "A", 1, 2, 3), cls(2, "B", 4, 5, 6), cls(3, "C", 7, 8, 9)],
         "Mins": [0.0, 10.0], "Maxs": [1.0, 20.0]}
    d.update(INPUTS)
    d.update({"MaxNumSamplesPerClass": 500, "CrossValidationRate": 0.8125, "svm_type": "c_svc",
              "kernel_type": "rbf", "gamma": 0.5, "costC": 8.0, "nr_class": 3, "total_sv": 4,
              "rho": [0.25, -0.5, 1.0], "label": [1, 2, 3], "nr_sv": [2, 1, 1],
              "SV": [{"sv_coeff": [coef[0][v], coef[1][v]], "vector": vectors[v]} for v in range(4)]})
    return root(d)


for name, doc in (("iso", iso()), ("mlc", mlc()), ("rt", rt()), ("svm", svm())):
    with open(name + ".qcd", "w", encoding="utf-8") as f:
        f.write(json.dumps(doc, indent=2, ensure_ascii=False) + "\n")

for n in (0, 1, 2, 3, 768, 769):
    data = bytes((i * 37 + 11) % 256 for i in range(n))
    with open("b64_%d.txt" % n, "w") as f:
        f.write(base64.urlsafe_b64encode(data).decode() + "\n")
