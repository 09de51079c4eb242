// The graphics check behind the hardware gate: the backend's answer (command `get_gpu_support`)
// raced against a time-out, its video-memory bucket, the user's override and the hardware
// context the backend stamps on error reports. The check never throws.
import type { GpuSupport } from '../../lib/bridge/replies';
import type { ElectronBridge, HardwareContext, VramBucket } from '../../lib/bridge/types';

export type { GpuStatus, GpuSupport } from '../../lib/bridge/replies';
export type { HardwareContext, VramBucket } from '../../lib/bridge/types';

export const GPU_OVERRIDE_KEY = 'quavora-gpu-override-v1';
export const GPU_CHECK_TIMEOUT_MS = 4_000;
export const GPU_CHECK_FALLBACK: GpuSupport = {
  status: 'unknown',
  reason: 'check_failed',
  vendor: 'none',
  dedicatedMemoryMb: 0,
};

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
    return await Promise.race([bridge.getGpuSupport().then((support) => support ?? GPU_CHECK_FALLBACK), timedOut]);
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
