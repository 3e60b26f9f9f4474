#!/usr/bin/env python3
"""Writes a Hugging Face token-classification model as a TorchScript model directory.

    python3 scripts/export_token_model.py <hub id or local folder> <output directory>

BERT token classifiers need no export: nubo_privacy reads their folders as they are downloaded
(config.json with model.safetensors or pytorch_model.bin). This script serves other architectures,
which nubo_privacy runs only as a TorchScript model.pt.

The output holds model.pt (the model traced to TorchScript, whose forward(input_ids,
attention_mask) returns the logits), config.json (id2label, label2id, max_position_embeddings)
and the tokenizer files (tokenizer.json, tokenizer_config.json, special_tokens_map.json,
vocab.txt). Run it where Python, torch and transformers are installed; the C++ build and CI
never run it. Use a torch release whose TorchScript files libtorch 1.13 reads (1.13 itself is
the safe choice). Only WordPiece (BERT-style) tokenizers can be read by nubo_privacy.
"""
import argparse
import pathlib

import torch
from transformers import AutoModelForTokenClassification, AutoTokenizer


class LogitsOnly(torch.nn.Module):
    """Returns the logits tensor alone, so the traced forward has one plain output."""

    def __init__(self, model):
        super().__init__()
        self.model = model

    def forward(self, input_ids, attention_mask):
        return self.model(input_ids=input_ids, attention_mask=attention_mask)[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("model", help="model hub id or local model folder")
    parser.add_argument("output", type=pathlib.Path, help="directory to write")
    args = parser.parse_args()

    tokenizer = AutoTokenizer.from_pretrained(args.model)
    backend = getattr(tokenizer, "backend_tokenizer", None)
    if backend is None or type(backend.model).__name__ != "WordPiece":
        raise SystemExit("only WordPiece (BERT-style) tokenizers are supported")
    model = AutoModelForTokenClassification.from_pretrained(args.model, torchscript=True)
    model.eval()

    sample = tokenizer(["Budi tinggal di Jakarta.", "Siti"], padding=True, return_tensors="pt")
    with torch.no_grad():
        traced = torch.jit.trace(
            LogitsOnly(model), (sample["input_ids"], sample["attention_mask"]), strict=False
        )
        expected = LogitsOnly(model)(sample["input_ids"], sample["attention_mask"])
        if not torch.allclose(traced(sample["input_ids"], sample["attention_mask"]), expected,
                              atol=1e-4):
            raise SystemExit("the traced model does not reproduce the model's logits")

    args.output.mkdir(parents=True, exist_ok=True)
    traced.save(str(args.output / "model.pt"))
    model.config.save_pretrained(args.output)
    tokenizer.save_pretrained(args.output)
    print(f"wrote {args.output}: labels {model.config.id2label}")


if __name__ == "__main__":
    main()
