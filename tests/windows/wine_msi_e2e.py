#!/usr/bin/env python3
"""End-to-end tests of the product's Windows Installer package under wine.

scripts/package_msi.sh packages the build's zlauncher.exe and zupdatersvc.exe, signed by a
publisher made for the run, and wine's msiexec installs, upgrades, refuses to downgrade and
removes the package in a wine prefix of the test's own: the service that the package registers
runs under wine's service manager, and the .zsys file type starts the launcher.

Each test has a network namespace of its own (the service listens on the fixed
127.0.0.1:17001) and a wine prefix of its own; the helpers are those of wine_e2e.py. Where no
network namespace can be made, the run is skipped (exit code 77).

    wine_msi_e2e.py --bin BUILD_DIR --source SOURCE_DIR [unittest arguments, e.g. PackageTest]
"""

import filecmp
import http.client
import os
import re
import shutil
import subprocess

import wine_e2e
from wine_e2e import (PATIENCE, PORT, SERVICE, ServiceTestCase, Wine, call, port_answers,
                      trust_publisher, trust_test_material, wait_until, windows_path)

SERVICE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\" + SERVICE
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
INSTALLED = "C:\\Program Files\\Zemlo\\"
# Two versions of the product and the three-field versions Windows Installer registers for them.
OLD, NEW = "3.1.0.1", "3.1.0.2"
MSI_VERSION = {OLD: "3.1.1", NEW: "3.1.2"}
# What a downgrade ends with: ERROR_INSTALL_FAILURE.
INSTALL_FAILURE = 1603


def options():
    return wine_e2e.options


class PackageTestCase(ServiceTestCase):
    """A fresh prefix that trusts the run's own publisher, and the product's packages it signed."""

    def setUp(self):
        self.wine = Wine()
        self.addCleanup(self.wine.stop)
        self.material = trust_test_material(self, self.wine)

    def package(self, version):
        """The product's package of `version`, from the build's own programs, signed by the run's
        trusted signer."""
        folder = os.path.join(self.wine.root, "packages")
        built = subprocess.run(
            [os.path.join(options().source, "scripts", "package_msi.sh"),
             "--sign-cert", os.path.join(self.material, "signer.pem"),
             "--sign-key", os.path.join(self.material, "signer.key"),
             options().bin, version, folder],
            capture_output=True, text=True, timeout=PATIENCE, stdin=subprocess.DEVNULL)
        self.assertEqual(built.returncode, 0, built.stderr)
        path = os.path.join(folder, f"zemlo-{version}-x64.msi")
        self.assertEqual(built.stdout.strip(), path)
        return path

    def msiexec(self, *arguments):
        """msiexec's full exit code (a Linux parent sees only its low 8 bits) and its log."""
        batch = os.path.join(self.wine.root, "msiexec-exit-code.cmd")
        with open(batch, "w", newline="\r\n") as text:
            text.write("@msiexec %*\n@echo msiexec exit code %ERRORLEVEL%\n")
        log = os.path.join(self.wine.root, "msiexec.log")
        if os.path.exists(log):
            os.remove(log)
        run = self.wine.run(["cmd", "/c", windows_path(batch)] + list(arguments) +
                            ["/qn", "/log", windows_path(log)], timeout=PATIENCE * 2)
        found = re.search(r"msiexec exit code (\d+)", run.stdout.decode(errors="replace"))
        self.assertIsNotNone(found, run.stdout + run.stderr)
        text = ""
        if os.path.exists(log):
            with open(log, encoding="utf-8", errors="replace") as installer_log:
                text = installer_log.read()
        return int(found.group(1)), text

    def registry(self, key, below=False):
        """{key: {value name: data}} of a registry key (and of every key below it), as reg query
        prints them; {} when the key is missing."""
        query = self.wine.run(["reg", "query", key] + (["/s"] if below else []))
        keys, values = {}, None
        for line in query.stdout.decode(errors="replace").splitlines() if query.returncode == 0 \
                else []:
            if line.startswith("HKEY_"):
                values = keys.setdefault(line.strip(), {})
            elif values is not None:
                value = re.match(r"^ {4}(.*?) {4}REG_\w+(?: {4}(.*))?$", line)
                if value:
                    values[value.group(1)] = value.group(2) or ""
        return keys

    def values(self, key):
        found = self.registry(key)
        return next(iter(found.values())) if found else None

    def products(self):
        """{ProductCode: its uninstall values} of the products named Zemlo."""
        return {name.rsplit("\\", 1)[1]: values
                for name, values in self.registry(UNINSTALL_KEY, below=True).items()
                if values.get("DisplayName") == "Zemlo"}

    def starts(self):
        """How often the service has started, by its logs."""
        return sum(line.endswith("Service is starting up...")
                   for lines in self.service_logs() for line in lines)

    def shortcuts(self):
        """The launcher's Start-menu shortcuts: wine puts them in the user's menu."""
        folders = [self.wine.user_folder("AppData", "Roaming", "Microsoft", "Windows",
                                         "Start Menu", "Programs"),
                   self.wine.drive_c("ProgramData", "Microsoft", "Windows", "Start Menu",
                                     "Programs")]
        return [os.path.join(folder, "Zemlo.lnk") for folder in folders
                if os.path.exists(os.path.join(folder, "Zemlo.lnk"))]

    def installed(self, *parts):
        return self.wine.drive_c("Program Files", "Zemlo", *parts)

    def assert_serving(self):
        wait_until(port_answers, "the service listens")
        info = call("serverinfo.get", [])["result"]
        self.assertEqual(info["meta"]["description"], "Zemlo Updater Service")


class PackageTest(PackageTestCase):
    def open_system_file(self):
        """A .zsys file opened through its file type, as a double click does: the launcher it
        starts reads the file and starts the client the file names with the file's server."""
        client = self.installed("docs-1.0")
        os.makedirs(client)
        shutil.copy(os.path.join(options().bin, "tests", "launcher", "zemlo_test_client.exe"),
                    os.path.join(client, "docs.exe"))
        with open(os.path.join(client, "package.properties"), "w") as properties:
            properties.write("name=docs\nversion=1.0\ndescription=docs client\ncode=docs\n")
        with open(os.path.join(client, "docs.exe.behaviour"), "w") as behaviour:
            behaviour.write("run 0\n")
        folder = self.wine.drive_c("My Systems")
        os.makedirs(folder)
        with open(os.path.join(folder, "docs one.zsys"), "w") as system:
            system.write("[server]\nurl=http://docs.example/zemlo\nname=docs\n")
        records = os.path.join(self.wine.root, "records")
        os.makedirs(records)

        opened = self.wine.run(["start", "/wait", "C:\\My Systems\\docs one.zsys"],
                               {"ZEMLO_TEST_RECORDS": windows_path(records),
                                "ZEMLO_TEST_RUN": "1"})

        self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)
        record = os.path.join(records, "1")
        wait_until(lambda: os.path.exists(record), "the client wrote its record")
        with open(record) as lines:
            self.assertEqual(lines.read().splitlines(),
                             ["docs-1.0", "--server", "http://docs.example/zemlo/"])
        # Not the package's: it would keep the folder after the package is removed.
        shutil.rmtree(client)

    def test_install_open_upgrade_refuse_a_downgrade_and_remove(self):
        old, new = self.package(OLD), self.package(NEW)
        for package in (old, new):
            verify = subprocess.run(["osslsigncode", "verify", "-CAfile",
                                     os.path.join(self.material, "ca.pem"), "-in", package],
                                    capture_output=True, text=True, timeout=PATIENCE)
            self.assertEqual(verify.returncode, 0, verify.stdout)

        self.assertEqual(self.msiexec("/i", windows_path(old))[0], 0)

        # The service as the package registers it, running and answering.
        service = self.values(SERVICE_KEY)
        self.assertIsNotNone(service, "the service is not registered")
        self.assertEqual({name: service.get(name) for name in
                          ("Start", "Type", "ErrorControl", "DisplayName")},
                         {"Start": "0x2", "Type": "0x10", "ErrorControl": "0x1",
                          "DisplayName": "Zemlo Updater Service"})
        # wine's msiexec writes the path without quotes.
        self.assertEqual(service["ImagePath"].strip('"'), INSTALLED + "zupdatersvc.exe")
        self.assertEqual(self.service_state()["STATE"][1], "RUNNING")
        self.assert_serving()
        for program in ("launcher/zlauncher.exe", "updater/zupdatersvc.exe"):
            self.assertTrue(filecmp.cmp(os.path.join(options().bin, program),
                                        self.installed(os.path.basename(program)), shallow=False))
        self.assertEqual(len(self.shortcuts()), 1)
        [old_code] = self.products()
        self.assertEqual(self.products()[old_code]["DisplayVersion"], MSI_VERSION[OLD])
        self.assertEqual(self.products()[old_code]["Comments"], "Zemlo " + OLD)

        # The same package again leaves one product and its service running (wine's msiexec
        # restarts it).
        self.assertEqual(self.msiexec("/i", windows_path(old))[0], 0)
        self.assertEqual(list(self.products()), [old_code])
        self.assertEqual(self.service_state()["STATE"][1], "RUNNING")
        self.assert_serving()

        # The .zsys file type.
        self.assertEqual(self.values("HKCR\\.zsys").get("(Default)"), "Zemlo.SystemFile")
        self.assertEqual(self.values("HKCR\\Zemlo.SystemFile\\shell\\open\\command"),
                         {"(Default)": f'"{INSTALLED}zlauncher.exe" "%1"'})
        self.open_system_file()

        # A newer package replaces the product whole and restarts the service.
        starts = self.starts()
        self.assertEqual(self.msiexec("/i", windows_path(new))[0], 0)
        [new_code] = self.products()
        self.assertNotEqual(new_code, old_code)
        self.assertEqual(self.products()[new_code]["DisplayVersion"], MSI_VERSION[NEW])
        self.assertEqual(self.products()[new_code]["Comments"], "Zemlo " + NEW)
        # The new service started and answers. (wine's msiexec sends the old service its stop
        # without waiting and deletes it at once, and wine then ends the old process without
        # its last records, so the old log's end is not looked at.)
        wait_until(lambda: self.starts() == starts + 1, "the new service started")
        self.assert_serving()
        self.assertIn("Handling RPC request to serverinfo.get", "\n".join(self.service_logs()[-1]))
        self.assertEqual(self.service_state()["STATE"][1], "RUNNING")

        # An older package is refused, and the product stays as it was.
        code, log = self.msiexec("/i", windows_path(old))
        self.assertEqual(code, INSTALL_FAILURE)
        self.assertIn("WIX_DOWNGRADE_DETECTED = " + new_code, log)
        self.assertEqual(list(self.products()), [new_code])
        self.assertEqual(self.products()[new_code]["DisplayVersion"], MSI_VERSION[NEW])
        self.assert_serving()

        # Removing it stops and removes the service, and leaves nothing of the product behind.
        self.assertEqual(self.msiexec("/x", new_code)[0], 0)
        self.assertIsNone(self.service_state())
        self.assertIsNone(self.values(SERVICE_KEY))
        self.assertFalse(port_answers())
        self.assertEqual(self.products(), {})
        self.assertFalse(os.path.exists(self.installed()))
        self.assertEqual(self.shortcuts(), [])
        self.assertIsNone(self.values("HKCR\\.zsys"))
        self.assertIsNone(self.values("HKCR\\Zemlo.SystemFile"))


def logs_page():
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=PATIENCE)
    connection.request("GET", "/logs/")
    reply = connection.getresponse()
    return reply.read().decode(errors="replace") if reply.status == 200 else ""


class SelfUpdateTest(PackageTestCase):
    """The service asked to install the package that replaces it: the installer stops the
    service, so the service hands the installation over and answers at once, and the new
    service reports how it ended; an installation that ends without stopping the service is
    reported by the service itself."""

    def data(self, *parts):
        """The service's data folder in the prefix."""
        return self.wine.drive_c("ProgramData", "Zemlo", "Updater", *parts)

    def uninstall_refused(self, product):
        """Whether the service runs a job and refuses to remove `product`; False while it turns
        jobs away as busy."""
        error = call("updater.uninstall", [product]).get("error") or {}
        if error.get("cls") == "EUpdaterLocked":
            return False
        self.assertEqual(error.get("cls"), "EProductNotRemovable", error)
        return True

    def test_the_service_hands_its_own_update_over_and_the_new_service_reports_it(self):
        old, new = self.package(OLD), self.package(NEW)
        self.assertEqual(self.msiexec("/i", windows_path(old))[0], 0)
        with open(os.path.join(self.material, "signer.thumbprint")) as thumbprint:
            trust_publisher(self, self.wine, thumbprint.read().strip())
        self.assert_serving()
        [old_code] = self.products()

        reply = call("updater.install", [windows_path(new)])

        self.assertIsNone(reply.get("error"), reply)
        self.assertEqual((reply["result"]["result"], reply["result"].get("handedover")),
                         (True, True), reply)
        logs = reply["result"]["logs"]
        self.assertIn("Package trusted", logs)
        self.assertIn("The package replaces this service (its ServiceControl table controls "
                      "ZUpdaterSvc)", logs)
        job = re.search(r"Handed over to the installer \(process \d+\); its log will be "
                        r".*\\(zupdatersvc-job-[^\\]*-install)-wininstaller\.log", logs)
        self.assertIsNotNone(job, logs)
        self.assertTrue(logs.rstrip().endswith("install: Cleaning up"), logs[-200:])

        # The new service follows the installer to its end and shows the outcome on its logs
        # page, the installer's own lines among it.
        outcome = (f"The installation handed over by job {job.group(1)} finished with exit "
                   "code: 0")
        wait_until(lambda: port_answers() and outcome in logs_page(),
                   "the new service reported the installation")
        page = logs_page()
        self.assertIn("Following the installation that job " + job.group(1), page)
        self.assertIn("MSI Log: ", page)
        [new_code] = self.products()
        self.assertNotEqual(new_code, old_code)
        self.assertEqual(self.products()[new_code]["DisplayVersion"], MSI_VERSION[NEW])
        self.assertEqual(self.starts(), 2)
        self.assertTrue(os.path.isfile(os.path.join(self.wine.user_folder("Temp", "logs"),
                                                    job.group(1) + "-wininstaller.log")))
        # It serves jobs again once it has followed the installer to its end: a product it did
        # not install is still not its to remove. The product is its own now, and nothing of the
        # hand-over is left.
        wait_until(lambda: self.uninstall_refused(old_code), "the service runs jobs again")
        with open(os.path.join(self.data("products", "installed-products"))) as record:
            self.assertIn(new_code, record.read().split())
        self.assertFalse(os.path.exists(self.data("products", "handed-over-install.json")))
        self.assertEqual(os.listdir(self.data("packages")), [])

        # The older package is handed over too, and the installer refuses it without stopping
        # the service: the service itself reports that, and runs jobs again.
        reply = call("updater.install", [windows_path(old)])
        self.assertEqual(reply["result"].get("handedover"), True, reply)
        job = re.search(r"\\(zupdatersvc-job-[^\\]*-install)-wininstaller\.log",
                        reply["result"]["logs"])
        wait_until(lambda: (f"The installation handed over by job {job.group(1)} finished with "
                            f"exit code: {INSTALL_FAILURE}") in logs_page(),
                   "the service reported the refused installation")
        wait_until(lambda: self.uninstall_refused(old_code), "the service runs jobs again")
        self.assertEqual(list(self.products()), [new_code])
        self.assertEqual(self.starts(), 2)
        self.assertFalse(os.path.exists(self.data("products", "handed-over-install.json")))
        self.assertEqual(os.listdir(self.data("packages")), [])


if __name__ == "__main__":
    wine_e2e.run_suite(__doc__.splitlines()[0])
