#!/usr/bin/python3
"""A stand-in for the user's web browser during the demo: opens the sign-in address, presses the
local sign-in page's one button ("로컬 사용자로 로그인") and follows the redirect back to Quillet.
Writes what it saw to the file named by DEMO_BROWSER_LOG."""
import html.parser
import os
import sys
import urllib.parse
import urllib.request


class FormReader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.action, self.fields, self.button = None, {}, None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form":
            self.action = attrs.get("action")
        elif tag == "input" and attrs.get("name"):
            self.fields[attrs["name"]] = attrs.get("value", "")

    def handle_data(self, data):
        if self.action and data.strip() and self.button is None and self.lasttag == "button":
            self.button = data.strip()


def main():
    url = sys.argv[1]
    log = open(os.environ.get("DEMO_BROWSER_LOG", os.devnull), "a", encoding="utf-8")
    with urllib.request.urlopen(url, timeout=30) as page:
        reader = FormReader()
        reader.feed(page.read().decode("utf-8"))
    log.write(f"sign-in page: button {reader.button!r}\n")
    approve = urllib.parse.urljoin(url, reader.action)
    body = urllib.parse.urlencode(reader.fields).encode()
    with urllib.request.urlopen(urllib.request.Request(approve, data=body), timeout=30) as back:
        text = back.read().decode("utf-8", "replace")
    log.write("back at Quillet: " + ("로그인 완료" if "로그인 완료" in text else text[:200]) + "\n")


if __name__ == "__main__":
    main()
