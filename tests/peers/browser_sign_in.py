#!/usr/bin/python3
"""The browser of the sign-in tests: Debian's chromium in headless mode,
driven by python3-selenium with chromium-driver. The program opens its
sign-in address with the desktop's opener (xdg-open), which hands it to
$BROWSER: this script.

    browser_sign_in.py URL

Environment:
    TERVOLIN_TEST_BROWSER_MODE  allow (sign in as the test user and consent),
                                deny (sign in and refuse), close (look at the
                                page and close the browser without an answer),
                                wrong-state (first send the program's listener
                                an answer with another state, then close)
    TERVOLIN_TEST_BROWSER_LOG   file that gets one line per step
    TERVOLIN_TEST_SERVER_CERT   the authorization server's certificate: only
                                its key is trusted besides the system's store
Every wait is bounded (30 s in all).
"""
import base64
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

url = sys.argv[1]
mode = os.environ.get("TERVOLIN_TEST_BROWSER_MODE", "allow")
log_path = os.environ.get("TERVOLIN_TEST_BROWSER_LOG", os.devnull)


def log(text):
    with open(log_path, "a") as f:
        f.write(text + "\n")


def spki_hash(cert):
    key = subprocess.run(["openssl", "x509", "-noout", "-pubkey", "-in", cert], capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=key, capture_output=True,
                         check=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def send_wrong_state():
    query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
    target = urllib.parse.urlsplit(query["redirect_uri"])
    with socket.create_connection((target.hostname, target.port), timeout=10) as s:
        s.sendall(b"GET /?code=forged&state=not-the-programs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        try:
            answer = s.recv(4096)
        except OSError:
            answer = b""
    log("WRONG-STATE " + ("ANSWERED " + answer.decode(errors="replace").splitlines()[0] if answer else "REFUSED"))


log("OPEN " + url)
if mode == "wrong-state":
    send_wrong_state()
profile = tempfile.mkdtemp(prefix="chromium-")
options = webdriver.ChromeOptions()
for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
            "--user-data-dir=" + profile):
    options.add_argument(arg)
if os.environ.get("TERVOLIN_TEST_SERVER_CERT"):
    options.add_argument("--ignore-certificate-errors-spki-list=" + spki_hash(os.environ["TERVOLIN_TEST_SERVER_CERT"]))
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    driver.set_page_load_timeout(30)
    driver.get(url)
    wait = WebDriverWait(driver, 20)
    wait.until(expected_conditions.presence_of_element_located((By.ID, "username")))
    log("PAGE " + driver.title)
    if mode in ("allow", "deny"):
        driver.find_element(By.ID, "username").send_keys("tester")
        driver.find_element(By.ID, "password").send_keys("tester-password")
        driver.find_element(By.ID, mode).click()
        wait.until(lambda d: d.current_url.startswith("http://127.0.0.1:"))
        wait.until(lambda d: "Tervolin" in d.page_source)
        log("BACK " + driver.find_element(By.TAG_NAME, "body").text)
    else:
        log("CLOSED")
finally:
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
