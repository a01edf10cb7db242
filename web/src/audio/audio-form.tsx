// The form of the audio view: the model, the language and the inputs of the view's task.

import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Input, Textarea } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Slider } from "@/components/ui/slider";
import { Switch } from "@/components/ui/switch";
import { ModelSelect, type ModelSelectOption } from "@/image-generation";
import { type AudioModel, type AudioTask, language_name, model_languages } from "./audio-models";
import {
  type AudioFormValues,
  EMOTIONS,
  MAX_MUSIC_SECONDS,
  MAX_STYLE_CHARS,
  MIN_MUSIC_SECONDS,
  MUSIC_SECONDS,
  has_emotion,
} from "./audio-request";

const codePoints = (text: string) => [...text].length;

// The facts beside a model's name: how many languages it takes (automatic detection not
// counted), its task, and for a model priced per file the credits of one file.
export function audio_model_facts(model: AudioModel, t: (key: string, options?: Record<string, unknown>) => string): string[] {
  const languages = model_languages(model).filter((code) => code !== "auto");
  return [
    t("form.languagesCount", { count: languages.length }),
    t(`tasks.${model.audio.task}`),
    ...(model.audio.kind === "file" ? [t("form.credits", { credits: Math.ceil(model.audio.creditsPerUnit) })] : []),
  ];
}

export interface AudioFormProps {
  task: AudioTask;
  models: readonly AudioModel[];
  model: AudioModel | null;
  values: AudioFormValues;
  disabled: boolean;
  onModel: (id: string) => void;
  onChange: (change: Partial<AudioFormValues>) => void;
}

// The task's main text with its length in code points against the model's limit.
function CountedText({ label, value, max, onChange }: { label: string; value: string; max: number; onChange: (text: string) => void }) {
  const count = codePoints(value);
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between">
        <Label htmlFor="audio-text">{label}</Label>
        <span dir="ltr" data-slot="text-counter" className={count > max ? "text-destructive text-xs" : "text-muted-foreground text-xs"}>
          {count}/{max}
        </span>
      </div>
      <Textarea id="audio-text" dir="auto" value={value} onChange={(event) => onChange(event.target.value)} />
    </div>
  );
}

export function AudioForm({ task, models, model, values, disabled, onModel, onChange }: AudioFormProps) {
  const { t, i18n } = useTranslation("audio");
  const interfaceLanguage = i18n.language.startsWith("fa") ? "fa" : "en";
  const options: ModelSelectOption[] = models.map((entry) => ({
    id: entry.id,
    name: entry.name,
    facts: audio_model_facts(entry, t),
    ...(entry.descriptions[interfaceLanguage] ?? entry.descriptions.en
      ? { description: entry.descriptions[interfaceLanguage] ?? entry.descriptions.en }
      : {}),
  }));
  const languages = model_languages(model);
  const maxText = model?.audio.maxTextChars ?? 0;

  return (
    <fieldset disabled={disabled} data-slot="audio-form" className="flex flex-col gap-4">
      <div className="flex flex-col gap-1.5">
        <Label htmlFor="audio-model">{t("form.model")}</Label>
        {models.length > 0 ? (
          <ModelSelect id="audio-model" kind="audio" value={model?.id ?? ""} options={options} disabled={disabled} onValueChange={onModel} />
        ) : (
          <p className="text-muted-foreground text-sm">{t("errors.noModels")}</p>
        )}
      </div>

      <div className="flex flex-col gap-1.5">
        <Label htmlFor="audio-language">{t("form.language")}</Label>
        <Select value={values.language} onValueChange={(language) => onChange({ language })} disabled={disabled}>
          <SelectTrigger id="audio-language" data-slot="audio-language" className="w-full">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {languages.map((code) => (
              <SelectItem key={code} value={code} data-language-option={code}>
                {code === "auto" ? t("form.detectLanguage") : language_name(code, i18n.language)}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </div>

      {task === "speech" && model && (
        <>
          <CountedText label={t("speech.text")} value={values.text} max={maxText} onChange={(text) => onChange({ text })} />
          {model.audio.voices.length > 0 && (
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="audio-voice">{t("speech.voice")}</Label>
              <Select value={values.voice} onValueChange={(voice) => onChange({ voice })} disabled={disabled}>
                <SelectTrigger id="audio-voice" className="w-full">
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  {model.audio.voices.map((voice) => (
                    <SelectItem key={voice} value={voice}>
                      {voice.replaceAll("_", " ")}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </div>
          )}
          {model.audio.kind === "tokens" ? (
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="audio-style">{t("speech.style")}</Label>
              <Textarea
                id="audio-style"
                dir="auto"
                maxLength={MAX_STYLE_CHARS}
                value={values.style}
                onChange={(event) => onChange({ style: event.target.value })}
              />
              <p className="text-muted-foreground text-xs">{t("speech.styleHint")}</p>
            </div>
          ) : (
            <div className="flex flex-col gap-1.5">
              <div className="flex items-center justify-between">
                <Label>{t("speech.speed")}</Label>
                <span dir="ltr" data-slot="speed-value" className="text-muted-foreground text-xs tabular-nums">
                  {values.speed.toFixed(1)}×
                </span>
              </div>
              <Slider
                aria-label={t("speech.speed")}
                min={0.7}
                max={1.2}
                step={0.1}
                value={[values.speed]}
                disabled={disabled}
                onValueChange={([speed]) => onChange({ speed: Math.round((speed ?? 1) * 10) / 10 })}
              />
            </div>
          )}
          {has_emotion(model) && (
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="audio-emotion">{t("speech.emotion")}</Label>
              <Select value={values.emotion} onValueChange={(emotion) => onChange({ emotion })} disabled={disabled}>
                <SelectTrigger id="audio-emotion" className="w-full">
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  {EMOTIONS.map((emotion) => (
                    <SelectItem key={emotion} value={emotion}>
                      {t(`emotions.${emotion}`)}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </div>
          )}
        </>
      )}

      {task === "music" && model && (
        <>
          <CountedText label={t("music.description")} value={values.text} max={maxText} onChange={(text) => onChange({ text })} />
          <div className="flex items-center gap-2">
            <Switch
              id="audio-instrumental"
              checked={values.instrumental}
              disabled={disabled}
              onCheckedChange={(instrumental) => onChange({ instrumental })}
            />
            <Label htmlFor="audio-instrumental">{t("music.instrumental")}</Label>
          </div>
          {!values.instrumental && (
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="audio-lyrics">{t("music.lyrics")}</Label>
              <Textarea id="audio-lyrics" dir="auto" value={values.lyrics} onChange={(event) => onChange({ lyrics: event.target.value })} />
            </div>
          )}
          {model.audio.kind === "seconds" ? (
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="audio-seconds">{t("music.duration")}</Label>
              <div className="flex flex-wrap gap-1" dir="ltr">
                {MUSIC_SECONDS.map((seconds) => (
                  <Button
                    key={seconds}
                    type="button"
                    size="sm"
                    variant={values.seconds === seconds ? "default" : "outline"}
                    aria-pressed={values.seconds === seconds}
                    onClick={() => onChange({ seconds })}
                  >
                    {seconds}
                  </Button>
                ))}
              </div>
              <Input
                id="audio-seconds"
                type="number"
                min={MIN_MUSIC_SECONDS}
                max={MAX_MUSIC_SECONDS}
                value={values.seconds}
                onChange={(event) => {
                  const seconds = Number(event.target.value);
                  if (Number.isFinite(seconds)) {
                    onChange({ seconds: Math.min(MAX_MUSIC_SECONDS, Math.max(MIN_MUSIC_SECONDS, Math.round(seconds))) });
                  }
                }}
              />
            </div>
          ) : (
            <p data-slot="clip-length" className="text-muted-foreground text-xs">
              {model.id === "lyria-clip-audio" ? t("music.clipLength") : t("music.modelLength")}
            </p>
          )}
        </>
      )}
    </fieldset>
  );
}
