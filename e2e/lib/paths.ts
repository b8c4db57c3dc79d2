import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const E2E_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const ROOT = path.resolve(E2E_DIR, '..');
export const ARTIFACTS_DIR = path.join(E2E_DIR, 'artifacts');

const fromEnv = (name: string, fallback: string) => process.env[name] || fallback;

/** What a build was made with, as CMake writes it into the build folder's settings.json. */
export interface BuildSettings {
  version: string;
  appOrigin: string;
  serviceUrl: string;
  siteUrl: string;
  testBuild: boolean;
  app: string;
  service: string;
}

/** The settings of the build in `dir`; a clear error when that folder holds no configured build. */
export function readBuildSettings(dir: string): BuildSettings {
  const file = path.join(dir, 'settings.json');
  let text: string;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch {
    throw new Error(`No configured build in ${dir} (${file} is missing): run ./vk build first`);
  }
  try {
    return JSON.parse(text) as BuildSettings;
  } catch (err) {
    throw new Error(`${file} is not JSON (${(err as Error).message}): run ./vk build again`);
  }
}

/** The test build: the only build that lets WebKitWebDriver drive it. */
export const TEST_BUILD = readBuildSettings(fromEnv('VK_E2E_BUILD', path.join(ROOT, 'build-test')));
if (!TEST_BUILD.testBuild) {
  throw new Error(`${fromEnv('VK_E2E_BUILD', 'build-test')} is not a test build (VK_TEST_BUILD=ON): run ./vk build`);
}

export const APP_BIN = fromEnv('VK_E2E_APP', TEST_BUILD.app);
/** The default build, which must refuse to be driven. */
export const DEFAULT_APP_BIN = path.join(ROOT, 'build', 'vorn-keldra');
export const SERVICE_BIN = fromEnv('VK_E2E_SERVICE', TEST_BUILD.service);
export const DRIVER_BIN = fromEnv('VK_E2E_DRIVER', '/usr/bin/WebKitWebDriver');
/** Sits between the driver and the app to learn the app's PID, log and exit status. */
export const APP_WRAPPER = path.join(E2E_DIR, 'bin', 'run-app.sh');
/** Starts Xvfb on a free display; shared with the shell tests and the benches. */
export const XVFB_SCRIPT = path.join(ROOT, 'tests', 'lib', 'xvfb.sh');

export const APP_ORIGIN = TEST_BUILD.appOrigin;
export const APP_VERSION = TEST_BUILD.version;
/** Compiled into the test build as its service base URL. */
export const SERVICE_URL = TEST_BUILD.serviceUrl.replace(/\/+$/, '');
export const SERVICE_HOST = new URL(SERVICE_URL).hostname;
export const SERVICE_PORT = Number(new URL(SERVICE_URL).port);
/** The web site origin the account pages link to. */
export const SITE_URL = TEST_BUILD.siteUrl.replace(/\/+$/, '');
/** Must match the application name the test build reports to the driver. */
export const BROWSER_NAME = 'vorn-keldra';
