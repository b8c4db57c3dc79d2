import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const E2E_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const ROOT = path.resolve(E2E_DIR, '..');
export const ARTIFACTS_DIR = path.join(E2E_DIR, 'artifacts');

const fromEnv = (name: string, fallback: string) => process.env[name] || fallback;

/** The test build: the only build that lets WebKitWebDriver drive it. */
export const APP_BIN = fromEnv('VK_E2E_APP', path.join(ROOT, 'build-test', 'vorn-keldra'));
/** The default build, which must refuse to be driven. */
export const DEFAULT_APP_BIN = path.join(ROOT, 'build', 'vorn-keldra');
export const SERVICE_BIN = fromEnv('VK_E2E_SERVICE', path.join(ROOT, 'build-test', 'vorn-keldra-service'));
export const DRIVER_BIN = fromEnv('VK_E2E_DRIVER', '/usr/bin/WebKitWebDriver');
/** Sits between the driver and the app to learn the app's PID, log and exit status. */
export const APP_WRAPPER = path.join(E2E_DIR, 'bin', 'run-app.sh');

export const APP_ORIGIN = 'vornkeldra://localhost';
export const SERVICE_HOST = '127.0.0.1';
/** Compiled into the test build as its service base URL. */
export const SERVICE_PORT = 18787;
export const SERVICE_URL = `http://${SERVICE_HOST}:${SERVICE_PORT}`;
/** Must match the application name the test build reports to the driver. */
export const BROWSER_NAME = 'vorn-keldra';
