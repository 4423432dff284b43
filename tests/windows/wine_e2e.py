#!/usr/bin/env python3
"""End-to-end tests of the Windows programs under wine.

zupdatersvc.exe runs as a real service of wine's service control manager, installs and removes a
real Windows Installer package (made here by wixl) through wine's msiexec, and zlauncher.exe
starts a Windows client and shows its messages in real message boxes on an X display.

Each run has a network namespace of its own, since the service listens on the fixed
127.0.0.1:17001, and a wine prefix of its own in a temporary folder, since the service manager
and the installed products live there. Where no network namespace can be made, the run is
skipped (exit code 77).

    wine_e2e.py --bin BUILD_DIR --source SOURCE_DIR [unittest arguments, e.g. ServiceTest]
"""

import argparse
import fcntl
import http.client
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

SKIPPED = 77
SERVICE = "ZUpdaterSvc"
PORT = 17001
PRODUCT_CODE = "{7E1B5C2A-3D4F-4A6B-9C8D-1E2F3A4B5C6D}"
# How long anything that wine does at its own pace may take on a busy machine.
PATIENCE = 60

options = None  # the parsed command line: where the programs and the sources are


def enter_network_namespace():
    """Re-runs this script in a network namespace of its own with the loopback device up."""
    if os.environ.get("ZEMLO_WINE_E2E_NAMESPACE") == "1":
        bring_loopback_up()
        return
    unshare = ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    probe = subprocess.run(unshare + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"skipped: no network namespace of our own ({probe.stderr.strip()})")
        sys.exit(SKIPPED)
    os.environ["ZEMLO_WINE_E2E_NAMESPACE"] = "1"
    os.execvp(unshare[0], unshare + ["--", sys.executable] + sys.argv)


def bring_loopback_up():
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))


def windows_path(path):
    """A Linux path as Windows programs under wine reach it, through drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine:
    """A wine prefix of this run's own, with a wineserver that lives until stop(). Its programs
    can show windows on `display` when one is given, and on none otherwise."""

    def __init__(self, display=None):
        self.root = tempfile.mkdtemp(prefix="zemlo-wine-e2e-")
        self.prefix = os.path.join(self.root, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        if display:
            self.env["DISPLAY"] = display
        self.script(["start", self.prefix])

    def script(self, arguments):
        subprocess.run([os.path.join(options.source, "scripts", "wine-prefix.sh")] + arguments,
                       env=self.env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=PATIENCE * 2)

    def run(self, arguments, extra_env=None, timeout=PATIENCE):
        env = dict(self.env, **(extra_env or {}))
        return subprocess.run([os.path.join(options.source, "cmake", "wine-run.sh")] + arguments,
                              env=env, capture_output=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)

    def start(self, arguments, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        return subprocess.Popen([os.path.join(options.source, "cmake", "wine-run.sh")] + arguments,
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def user_folder(self, *parts):
        return self.drive_c("users", os.environ.get("USER") or "root", *parts)

    def stop(self):
        self.script(["stop", self.prefix])
        shutil.rmtree(self.root, ignore_errors=True)


def call(method, params):
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=PATIENCE * 2)
    body = json.dumps({"id": 1, "method": method, "params": params})
    connection.request("POST", "/rpc/", body, {"Content-Type": "application/json"})
    reply = connection.getresponse()
    assert reply.status == 200, reply.status
    return json.loads(reply.read())


def finish(process):
    """A started program's exit code and standard error once it has ended."""
    _, stderr = process.communicate(timeout=PATIENCE)
    return process.returncode, stderr


def port_answers():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=1):
            return True
    except OSError:
        return False


def wait_until(condition, what):
    deadline = time.monotonic() + PATIENCE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting until {what}")
        time.sleep(0.1)


class ServiceTestCase(unittest.TestCase):
    """The service installed from a copy in the prefix's program folder, as a setup would."""

    def setUp(self):
        self.wine = Wine()
        self.addCleanup(self.wine.stop)
        folder = self.wine.drive_c("Program Files", "Zemlo")
        os.makedirs(folder)
        shutil.copy(os.path.join(options.bin, "updater", "zupdatersvc.exe"), folder)
        self.program = "C:\\Program Files\\Zemlo\\zupdatersvc.exe"

    def service_state(self):
        """The service manager's STATE and WIN32_EXIT_CODE lines, or None when it is unknown."""
        query = self.wine.run(["sc", "query", SERVICE])
        if query.returncode != 0:
            return None
        fields = {}
        for line in query.stdout.decode(errors="replace").splitlines():
            name, _, value = line.partition(":")
            fields[name.strip()] = value.split()[:2]
        return fields

    def install_and_start(self):
        install = self.wine.run([self.program, "-INSTALL", "-SILENT"])
        self.assertEqual(install.returncode, 0, install.stderr)
        self.assertIsNotNone(self.service_state(), "the service manager does not know the service")
        start = self.wine.run(["net", "start", SERVICE])
        self.assertEqual(start.returncode, 0, start.stdout + start.stderr)
        wait_until(port_answers, "the service listens")
        self.addCleanup(self.stop_quietly)

    def stop_quietly(self):
        if port_answers():
            self.wine.run(["net", "stop", SERVICE])

    def service_logs(self):
        """The lines of each of the service's own logs, oldest first (not the jobs' logs)."""
        logs = self.wine.user_folder("Temp", "logs")
        found = []
        for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
            if name.startswith("zupdatersvc-") and not name.startswith("zupdatersvc-job-"):
                with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as log:
                    found.append(log.read().splitlines())
        return found

    def service_log(self):
        """The lines of the service's own log (not those of -INSTALL's run or of the jobs)."""
        for lines in self.service_logs():
            if any(line.endswith("Service is starting up...") for line in lines):
                return lines
        return []


class ServiceTest(ServiceTestCase):
    def test_the_service_manager_installs_starts_stops_and_removes_it(self):
        self.install_and_start()

        info = call("serverinfo.get", [])["result"]
        with open(os.path.join(options.source, "VERSION"), encoding="utf-8") as version:
            self.assertEqual(info["meta"], {"name": "zupdatersvc",
                                            "version": version.readline().strip(),
                                            "description": "Zemlo Updater Service"})

        stop = self.wine.run(["net", "stop", SERVICE])
        self.assertEqual(stop.returncode, 0, stop.stdout + stop.stderr)
        wait_until(lambda: self.service_state()["STATE"][1] == "STOPPED", "the service stopped")
        self.assertEqual(self.service_state()["WIN32_EXIT_CODE"][0], "0")
        self.assertFalse(port_answers())
        # The manager has the stop once the service thread ends; the process then tears the
        # server down and writes its last records.
        wait_until(lambda: self.service_log()[-1:] != [] and
                   self.service_log()[-1].endswith("Server has been shut down."),
                   "the service wrote its last record")
        self.assertTrue(any(line.endswith("Service is stopping...")
                            for line in self.service_log()))

        uninstall = self.wine.run([self.program, "-UNINSTALL", "-SILENT"])
        self.assertEqual(uninstall.returncode, 0, uninstall.stderr)
        self.assertIsNone(self.service_state())


WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{product}" Name="Zemlo Test Payload" Language="1033" Version="1.0.0"
           Manufacturer="Zemlo" UpgradeCode="{{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" />
    <Media Id="1" Cabinet="payload.cab" EmbedCab="yes" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="ZemloTestPayload">
          <Component Id="Payload" Guid="{{5B6C7D8E-9F01-4234-A567-89ABCDEF0123}}" Win64="yes">
            <File Id="PayloadFile" Name="payload.txt" Source="payload.txt" KeyPath="yes" />
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Payload" /></Feature>
  </Product>
</Wix>
"""


POLICY_KEY = "HKLM\\SOFTWARE\\Policies\\Zemlo\\Updater"


def trust_test_material(test, wine):
    """The run's own CA and signers (RSA, as every Authenticode verifier takes), made by
    tests/platform/make_signing_material.sh in the prefix's folder, with the CA added to the
    prefix's machine Root store as an administrator deploys a publisher's CA. Returns the
    material's folder; skips the test where a tool is missing."""
    material = os.path.join(wine.root, "material")
    subprocess.run([os.path.join(options.source, "tests", "platform", "make_signing_material.sh"),
                    material], check=True, capture_output=True, timeout=PATIENCE * 2)
    if os.path.exists(os.path.join(material, "missing")):
        test.skipTest("needs " + open(os.path.join(material, "missing")).read().strip())
    trust = wine.run([os.path.join(options.bin, "tests", "windows", "trust_root.exe"),
                      windows_path(os.path.join(material, "ca.der"))])
    test.assertEqual(trust.returncode, 0, trust.stderr)
    return material


def trust_publisher(test, wine, thumbprint):
    """The machine policy lists the publisher, as an administrator (or Group Policy) sets it."""
    policy = wine.run(["reg", "add", POLICY_KEY, "/v", "TrustedPublishers", "/t", "REG_MULTI_SZ",
                       "/d", thumbprint, "/f"])
    test.assertEqual(policy.returncode, 0, policy.stdout + policy.stderr)


class InstallerTest(ServiceTestCase):
    """Real packages through the service: only those a publisher of the policy signed."""

    def make_packages(self):
        """The payload package unsigned, signed by the trusted signer and by one the policy does
        not list."""
        material = trust_test_material(self, self.wine)
        folder = os.path.join(self.wine.root, "package")
        os.makedirs(folder)
        with open(os.path.join(folder, "payload.txt"), "w") as payload:
            payload.write("zemlo payload\n")
        with open(os.path.join(folder, "payload.wxs"), "w") as wxs:
            wxs.write(WXS.format(product=PRODUCT_CODE))
        subprocess.run(["wixl", "-a", "x64", "-o", "payload.msi", "payload.wxs"], cwd=folder,
                       check=True, capture_output=True, timeout=PATIENCE)
        packages = {"unsigned": os.path.join(folder, "payload.msi")}
        for signer in ("signer", "unlisted"):
            packages[signer] = os.path.join(folder, signer + ".msi")
            subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(material, signer + ".pem"),
                            "-key", os.path.join(material, signer + ".key"), "-in",
                            packages["unsigned"], "-out", packages[signer]],
                           check=True, capture_output=True, timeout=PATIENCE)
        with open(os.path.join(material, "signer.thumbprint")) as thumbprint:
            self.signer = thumbprint.read().strip()
        with open(os.path.join(material, "unlisted.thumbprint")) as thumbprint:
            self.unlisted = thumbprint.read().strip().replace(":", "")
        return packages

    def set_policy(self):
        trust_publisher(self, self.wine, self.signer)

    def refused(self, package, reason):
        reply = call("updater.install", [windows_path(package)])
        error = reply.get("error") or {}
        self.assertEqual(error.get("cls"), "EPackageNotTrusted", reply)
        self.assertEqual(error.get("dict", {}).get("message"), "Package not trusted: " + reason)

    def test_only_a_package_a_trusted_publisher_signed_is_installed_and_removed(self):
        packages = self.make_packages()
        installed = self.wine.drive_c("Program Files", "ZemloTestPayload", "payload.txt")
        self.install_and_start()

        # No policy yet: nothing is trusted.
        self.refused(packages["signer"], "no trust policy")
        self.set_policy()
        self.refused(packages["unsigned"], "no signature")
        self.refused(packages["unlisted"],
                     "signer not trusted: O=Zemlo,CN=Unlisted Signer " + self.unlisted)
        broken = os.path.join(self.wine.root, "broken.msi")
        with open(broken, "wb") as package:
            package.write(b"not an installer package")
        self.refused(broken, "no signature")
        self.assertFalse(os.path.exists(installed))
        # A product the service did not install is not its to remove.
        refusal = call("updater.uninstall", [PRODUCT_CODE])
        self.assertEqual((refusal.get("error") or {}).get("cls"), "EProductNotRemovable", refusal)

        install = call("updater.install", [windows_path(packages["signer"])])
        self.assertIsNone(install.get("error"), install)
        self.assertTrue(install["result"]["result"])
        self.assertTrue(os.path.isfile(installed))
        logs = install["result"]["logs"]
        self.assertIn("Package signer: O=Zemlo,CN=Zemlo Test Signer", logs)
        self.assertIn("MSI Log: ", logs)
        self.assertTrue(logs.rstrip().endswith("install: Cleaning up"), logs[-200:])

        uninstall = call("updater.uninstall", [PRODUCT_CODE])
        self.assertIsNone(uninstall.get("error"), uninstall)
        self.assertFalse(os.path.exists(installed))


class LauncherTest(unittest.TestCase):
    """zlauncher.exe in a repository folder of client versions, under the user wine sets up."""

    def start_wine(self, display=None):
        self.wine = Wine(display)
        self.addCleanup(self.wine.stop)
        self.repository = self.wine.drive_c("Zemlo")
        self.records = os.path.join(self.wine.root, "records")
        os.makedirs(self.records)
        os.makedirs(self.repository)
        shutil.copy(os.path.join(options.bin, "launcher", "zlauncher.exe"), self.repository)
        self.runs = 0

    def add_client(self, folder, name, version):
        path = os.path.join(self.repository, folder)
        os.makedirs(path)
        with open(os.path.join(path, "package.properties"), "w") as properties:
            properties.write(f"name={name}\nversion={version}\ndescription={name} client\n"
                             f"code={name}-product\n")
        client = os.path.join(path, name + ".exe")
        shutil.copy(os.path.join(options.bin, "tests", "launcher", "zemlo_test_client.exe"), client)
        # The launcher tests' client: it records its folder and arguments for the run, and stays
        # alive past the launcher's check of its start.
        with open(client + ".behaviour", "w") as behaviour:
            behaviour.write("run stay\n")

    def write_servers(self, text):
        folder = self.wine.user_folder("Application Data", "Zemlo")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "servers.ini"), "w") as servers:
            servers.write(text)

    def launch(self, arguments):
        self.runs += 1
        env = {"ZEMLO_TEST_RECORDS": windows_path(self.records), "ZEMLO_TEST_RUN": str(self.runs)}
        return self.wine.start(["C:\\Zemlo\\zlauncher.exe"] + arguments, env)

    def record(self, run):
        path = os.path.join(self.records, str(run))
        wait_until(lambda: os.path.exists(path), "the client wrote its record")
        with open(path, encoding="utf-8") as record:
            return record.read().splitlines()

    def test_the_newest_client_starts_with_the_servers_settings(self):
        self.start_wine()
        self.add_client("tulo-1.9", "tulo", "1.9")
        self.add_client("tulo-1.10", "tulo", "1.10")
        self.add_client("docs", "docs", "3.1")
        self.write_servers("[http://a/]\nmeta_name=docs\nauthtoken=a \"b\" c:\\dir\\\n")

        self.assertEqual(finish(self.launch([])), (0, b""))
        self.assertEqual(finish(self.launch(["--server", "http://a", "--mode", "two words \u00fc"])),
                         (0, b""))

        self.assertEqual(self.record(1), ["tulo-1.10"])
        self.assertEqual(self.record(2), ["docs", "--server", "http://a/", "--mode",
                                          "two words \u00fc", "--authtoken", "a \"b\" c:\\dir\\"])

    def test_a_failed_start_shows_its_message_box(self):
        self.start_wine(start_display(self))
        self.add_client("docs", "docs", "3.1")
        self.write_servers("[http://a/]\nmeta_name=excel\n")

        launcher = self.launch(["--server", "http://a"])
        read = self.wine.run([os.path.join(options.bin, "tests", "windows",
                                           "message_box_reader.exe"), "zlauncher",
                              str(PATIENCE * 1000)], timeout=PATIENCE * 2)

        self.assertEqual(read.returncode, 0, "no message box came, or it stayed open")
        self.assertEqual(read.stdout.decode(),
                         "Error: Failed to load application: EAdvClientManagerError: "
                         "ClientManager: No version of client \"tulo\" is available.")
        self.assertEqual(finish(launcher), (0, b""))
        self.assertEqual(os.listdir(self.records), [])


def start_display(test):
    """An X server of the test's own, on a display number it picks itself."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                               "-screen", "0", "1024x768x24"], pass_fds=[write_end],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    test.addCleanup(server.wait)
    test.addCleanup(server.terminate)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        raise AssertionError("no X display could be started")
    return ":" + number


def run_suite(description):
    """Runs the tests of the script that was started (this one or another suite that uses these
    helpers) in a network namespace of its own."""
    global options
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--bin", required=True, help="the Windows build folder")
    parser.add_argument("--source", required=True, help="the source folder")
    options, rest = parser.parse_known_args()
    enter_network_namespace()
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    run_suite(__doc__.splitlines()[0])
