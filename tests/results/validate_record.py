#!/usr/bin/env python3
"""Validates test record files against the record schema, independently of the
station's own reader: validate_record.py SCHEMA RECORD... Prints each error
and exits 1 when any record breaks the schema."""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())
    failed = False
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            record = json.load(f)
        for error in validator.iter_errors(record):
            failed = True
            print(f"{path}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
