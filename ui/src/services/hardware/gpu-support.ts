// The graphics check behind the hardware gate: the backend's answer (command `get_gpu_support`)
// raced against a time-out, its video-memory bucket, the user's override and the hardware
// context the backend stamps on error reports. The check never throws.
import type { ElectronBridge } from '../../lib/bridge/types';

export type GpuStatus = 'supported' | 'limited' | 'unsupported' | 'unknown';

export interface GpuSupport {
  status: GpuStatus;
  reason: string;
  vendor: string;
  dedicatedMemoryMb: number | null;
}

export type VramBucket = 'none' | 'under_2gb' | '2_4gb' | '4_8gb' | '8gb_plus';

export interface HardwareContext {
  status: GpuStatus;
  reason: string;
  vendor: string;
  vramBucket: VramBucket;
  overridden: boolean;
}

export const GPU_OVERRIDE_KEY = 'quavora-gpu-override-v1';
export const GPU_CHECK_TIMEOUT_MS = 4_000;
export const GPU_CHECK_FALLBACK: GpuSupport = {
  status: 'unknown',
  reason: 'check_failed',
  vendor: 'none',
  dedicatedMemoryMb: 0,
};

const STATUSES: readonly string[] = ['supported', 'limited', 'unsupported', 'unknown'];

// The backend's answer read into its record; anything unreadable is the fallback.
function readSupport(value: unknown): GpuSupport {
  if (typeof value !== 'object' || value === null) return GPU_CHECK_FALLBACK;
  const { status, reason, vendor, dedicatedMemoryMb } = value as Record<string, unknown>;
  if (typeof status !== 'string' || !STATUSES.includes(status)) return GPU_CHECK_FALLBACK;
  return {
    status: status as GpuStatus,
    reason: typeof reason === 'string' ? reason : '',
    vendor: typeof vendor === 'string' ? vendor : '',
    dedicatedMemoryMb:
      typeof dedicatedMemoryMb === 'number' && Number.isFinite(dedicatedMemoryMb) ? dedicatedMemoryMb : null,
  };
}

export async function checkGpuSupport(
  bridge: Partial<Pick<ElectronBridge, 'getGpuSupport'>> | undefined,
  timeoutMs = GPU_CHECK_TIMEOUT_MS,
): Promise<GpuSupport> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    if (typeof bridge?.getGpuSupport !== 'function') return GPU_CHECK_FALLBACK;
    const timedOut = new Promise<GpuSupport>((resolve) => {
      timer = setTimeout(() => resolve(GPU_CHECK_FALLBACK), timeoutMs);
    });
    return await Promise.race([bridge.getGpuSupport().then(readSupport), timedOut]);
  } catch {
    return GPU_CHECK_FALLBACK;
  } finally {
    clearTimeout(timer);
  }
}

export function vramBucket(megabytes: number | null): VramBucket {
  const mb = megabytes ?? 0;
  if (mb <= 0) return 'none';
  if (mb < 2048) return 'under_2gb';
  if (mb < 4096) return '2_4gb';
  if (mb < 8192) return '4_8gb';
  return '8gb_plus';
}

export function isBlocked(support: GpuSupport, overridden: boolean): boolean {
  return !overridden && (support.status === 'unsupported' || support.status === 'limited');
}

export function hardwareContext(support: GpuSupport, overridden: boolean): HardwareContext {
  const { status, reason, vendor, dedicatedMemoryMb } = support;
  return { status, reason, vendor, vramBucket: vramBucket(dedicatedMemoryMb), overridden };
}
