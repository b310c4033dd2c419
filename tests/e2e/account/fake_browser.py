#!/usr/bin/python3
"""The test desktop's default web browser: follows the address it is given (redirects included) and
appends what it ended on to the file named by FAKE_BROWSER_OUT, as one JSON line."""
import json
import os
import sys
import urllib.error
import urllib.request


def main():
    url = sys.argv[1]
    record = {"opened": url}
    try:
        with urllib.request.urlopen(url, timeout=30) as reply:
            record.update(final=reply.geturl(), status=reply.status, page=reply.read().decode("utf-8", "replace"))
    except urllib.error.HTTPError as error:
        record.update(final=error.geturl(), status=error.code, page=error.read().decode("utf-8", "replace"))
    except Exception as error:  # noqa: BLE001 - whatever happened is the test's to see
        record.update(error=repr(error))
    with open(os.environ["FAKE_BROWSER_OUT"], "a", encoding="utf-8") as out:
        out.write(json.dumps(record, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
