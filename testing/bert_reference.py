"""Writes small BERT token-classification folders with random weights, in the layouts Hugging Face
uses, and computes their logits from the architecture: an independent reference for the model
layer's own BERT.

    /usr/bin/python3 testing/bert_reference.py <request.json> <response.json>

The request names the sizes, the labels, the padded batch of token ids and one entry per folder
(its directory, weight format "safetensors", "sharded" or "bin", weight dtype and seed). Each
folder gets config.json and its weights; the caller writes the tokenizer files. The response holds,
per folder, the logits of the batch as nested lists [batch][length][labels].

Only torch itself is used (Debian's python3-torch); safetensors files are written by hand from the
format's description, and the forward pass is written out here from the architecture, in float64.
"""
import collections
import json
import math
import struct
import sys

import torch

DTYPES = {"F32": torch.float32, "F16": torch.float16, "BF16": torch.bfloat16}


def random_state(cfg, seed):
    gen = torch.Generator().manual_seed(seed)
    h, inter = cfg["hidden_size"], cfg["intermediate_size"]

    def normal(*shape, std=0.3):
        return torch.randn(*shape, generator=gen) * std

    def norm(name, state):
        state[name + ".weight"] = 1.0 + normal(h, std=0.1)
        state[name + ".bias"] = normal(h, std=0.1)

    s = collections.OrderedDict()
    s["bert.embeddings.word_embeddings.weight"] = normal(cfg["vocab_size"], h)
    s["bert.embeddings.position_embeddings.weight"] = normal(cfg["max_position_embeddings"], h)
    s["bert.embeddings.token_type_embeddings.weight"] = normal(cfg["type_vocab_size"], h)
    norm("bert.embeddings.LayerNorm", s)
    for i in range(cfg["num_hidden_layers"]):
        p = f"bert.encoder.layer.{i}."
        for part in ("query", "key", "value"):
            s[p + f"attention.self.{part}.weight"] = normal(h, h)
            s[p + f"attention.self.{part}.bias"] = normal(h, std=0.1)
        s[p + "attention.output.dense.weight"] = normal(h, h)
        s[p + "attention.output.dense.bias"] = normal(h, std=0.1)
        norm(p + "attention.output.LayerNorm", s)
        s[p + "intermediate.dense.weight"] = normal(inter, h)
        s[p + "intermediate.dense.bias"] = normal(inter, std=0.1)
        s[p + "output.dense.weight"] = normal(h, inter)
        s[p + "output.dense.bias"] = normal(h, std=0.1)
        norm(p + "output.LayerNorm", s)
    s["classifier.weight"] = normal(len(cfg["id2label"]), h, std=1.0)
    s["classifier.bias"] = normal(len(cfg["id2label"]), std=0.1)
    return s


def safetensors_bytes(tensors):
    """The safetensors layout: 8-byte little-endian header size, JSON header, raw bytes."""
    names = {torch.float32: "F32", torch.float16: "F16", torch.bfloat16: "BF16", torch.int64: "I64"}
    header, chunks, offset = {"__metadata__": {"format": "pt"}}, [], 0
    for name, t in tensors.items():
        t = t.contiguous()
        raw = t.view(torch.uint8).numpy().tobytes() if t.dtype == torch.bfloat16 else t.numpy().tobytes()
        header[name] = {"dtype": names[t.dtype], "shape": list(t.shape),
                        "data_offsets": [offset, offset + len(raw)]}
        chunks.append(raw)
        offset += len(raw)
    text = json.dumps(header).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    return struct.pack("<Q", len(text)) + text + b"".join(chunks)


def write_folder(case, cfg, state):
    folder = case["dir"]
    with open(f"{folder}/config.json", "w") as f:
        json.dump(cfg, f, indent=2)
    dtype = DTYPES[case["dtype"]]
    stored = collections.OrderedDict((k, v.to(dtype)) for k, v in state.items())
    fmt = case["format"]
    if fmt == "safetensors":
        extra = collections.OrderedDict(stored)
        # Some checkpoints carry the position-id buffer; it is not a weight and is ignored.
        extra["bert.embeddings.position_ids"] = torch.arange(cfg["max_position_embeddings"])[None]
        with open(f"{folder}/model.safetensors", "wb") as f:
            f.write(safetensors_bytes(extra))
    elif fmt == "sharded":
        names = list(stored)
        half = len(names) // 2
        shards = {"model-00001-of-00002.safetensors": names[:half],
                  "model-00002-of-00002.safetensors": names[half:]}
        weight_map = {}
        for shard, keys in shards.items():
            with open(f"{folder}/{shard}", "wb") as f:
                f.write(safetensors_bytes(collections.OrderedDict((k, stored[k]) for k in keys)))
            weight_map.update({k: shard for k in keys})
        with open(f"{folder}/model.safetensors.index.json", "w") as f:
            json.dump({"metadata": {"total_size": 0}, "weight_map": weight_map}, f, indent=2)
    elif fmt == "bin":
        torch.save(stored, f"{folder}/pytorch_model.bin")
    else:
        raise SystemExit(f"unknown format {fmt}")
    return {k: v.to(torch.float64) for k, v in stored.items()}


def reference_logits(s, cfg, ids, mask):
    h, heads = cfg["hidden_size"], cfg["num_attention_heads"]
    d, eps = h // heads, cfg["layer_norm_eps"]
    batch, length = ids.shape

    def layer_norm(x, name):
        mean = x.mean(-1, keepdim=True)
        var = ((x - mean) ** 2).mean(-1, keepdim=True)
        return (x - mean) / torch.sqrt(var + eps) * s[name + ".weight"] + s[name + ".bias"]

    def dense(x, name):
        return x @ s[name + ".weight"].T + s[name + ".bias"]

    x = (s["bert.embeddings.word_embeddings.weight"][ids]
         + s["bert.embeddings.position_embeddings.weight"][:length][None]
         + s["bert.embeddings.token_type_embeddings.weight"][0])
    x = layer_norm(x, "bert.embeddings.LayerNorm")
    bias = (1.0 - mask[:, None, None, :].to(torch.float64)) * torch.finfo(torch.float32).min
    for i in range(cfg["num_hidden_layers"]):
        p = f"bert.encoder.layer.{i}."

        def heads_of(t):
            return t.view(batch, length, heads, d).transpose(1, 2)

        q = heads_of(dense(x, p + "attention.self.query"))
        k = heads_of(dense(x, p + "attention.self.key"))
        v = heads_of(dense(x, p + "attention.self.value"))
        weights = torch.softmax(q @ k.transpose(-1, -2) / math.sqrt(d) + bias, dim=-1)
        context = (weights @ v).transpose(1, 2).reshape(batch, length, h)
        attended = layer_norm(dense(context, p + "attention.output.dense") + x,
                              p + "attention.output.LayerNorm")
        inner = dense(attended, p + "intermediate.dense")
        inner = 0.5 * inner * (1.0 + torch.erf(inner / math.sqrt(2.0)))
        x = layer_norm(dense(inner, p + "output.dense") + attended, p + "output.LayerNorm")
    return dense(x, "classifier")


def main():
    with open(sys.argv[1]) as f:
        request = json.load(f)
    cfg = request["config"]
    rows = request["batch"]
    length = max(len(r) for r in rows)
    ids = torch.tensor([r + [0] * (length - len(r)) for r in rows], dtype=torch.int64)
    mask = torch.tensor([[1] * len(r) + [0] * (length - len(r)) for r in rows], dtype=torch.int64)
    response = {"logits": []}
    for case in request["cases"]:
        state = random_state(cfg, case["seed"])
        stored = write_folder(case, cfg, state)
        response["logits"].append(reference_logits(stored, cfg, ids, mask).tolist())
    with open(sys.argv[2], "w") as f:
        json.dump(response, f)


if __name__ == "__main__":
    main()
