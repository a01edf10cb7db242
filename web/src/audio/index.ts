export { AudioResultPlayer, type AudioResultPlayerProps, format_audio_time } from "./audio-player";
export { AudioWaveform, type AudioWaveformProps, WAVEFORM_BARS, waveform_peaks } from "./audio-waveform";
export { TranscriptExport, type TranscriptExportProps, type TranscriptFormat, transcript_file_text } from "./transcript-export";
export { type AudioJobReceipt, useAudioReceiptsStore } from "./audio-receipts-store";
export { save_audio_result } from "./audio-jobs";
export { FALLBACK_AUDIO_MODELS } from "./audio-models.fallback";
