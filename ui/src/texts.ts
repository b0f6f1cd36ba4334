// The few texts that depend on the operating system under the console.

export interface PlatformTexts {
  cableHint: string;
  cableCommand: string;
  // Whether the program can make (and remove) a virtual cable of its own.
  oneClickCable: boolean;
  peerNote: string;
  vaultSaved: string;
}

const windows: PlatformTexts = {
  cableHint: '选择虚拟声卡的播放端（例如 CABLE Input），在会议软件或 OBS 的麦克风列表选配对的录音端（CABLE Output）。',
  cableCommand: '',
  oneClickCable: false,
  peerNote: '需要 Windows build 20348 或更新版本。',
  vaultSaved: '已保存到 Windows 凭据管理器。',
};

const linux: PlatformTexts = {
  cableHint:
    '选择虚拟声卡（PulseAudio / PipeWire 的 null sink）作为译音输出，在会议软件或 OBS 的麦克风列表选它的监视源（Monitor of …）。还没有虚拟声卡时，可点“创建虚拟声卡”一键创建，或在终端运行下面的命令：',
  cableCommand: 'pactl load-module module-null-sink sink_name=parlox_cable sink_properties=device.description=Parlox-Cable',
  oneClickCable: true,
  peerNote: '',
  vaultSaved: '已保存到系统密钥环。',
};

export function platformTexts(platform: string): PlatformTexts {
  return platform === 'linux' ? linux : windows;
}
