"""The texts the tool prints, in English and French, exactly as it writes them.

Every suite that compares the tool's output (tests/e2e, tests/wine) takes its
expected texts from here, so a changed message is changed in one place.

    ADMIN_URL                 the administration address that ends the closing texts
    TEXTS[lang][key]          one message ("%s" where the tool puts a value)
    BANNER[lang], USAGE[lang], HELP_LIST[lang]
                              the bytes of the banner line, the usage line and the
                              option list of --help
    jline(during, message, kind="info")
                              one line of the JSON form (str)
    J_BANNER                  the JSON form's first line
"""

from .tool import admin_url

ADMIN_URL = admin_url()

TEXTS = {
    "en": {
        "banner": "Elvano registration utility - 1.4.0",
        "usage": "Usage of elvano-registration:",
        "loading": "Loading backup configuration file...",
        "registration": "Machine registration...",
        "keys": "Syncing encryption keys...",
        "sending": "Applying your backup configuration...",
        "ok": "OK",
        "failed": "FAILED",
        "not_found": "Configuration file %s does not exist",
        "load_error": "Error while reading your backup configuration file",
        "send_error": "Error while applying your backup configuration",
        "config_error": "Your machine was successfully registered but your configuration "
                        "couldn't be applied. Your machine is accessible on the Elvanodesk "
                        "administration interface.\nElvanodesk interface: " + ADMIN_URL,
        "success": "Your machine '%s' is ready to back up with Elvano",
        "end": "Your machine is now available on Elvanodesk administration interface where "
               "you'll be able to configure your backup.\nElvanodesk interface: " + ADMIN_URL,
        "overwriting": "Existing configuration will be replaced",
        "cancelled_exists": "Cancelled operation because a configuration already exists",
        "cancelled": "Cancelled operation",
        "config_exists": "An Elvano configuration already exists on this machine. Overwrite? [y/N]",
        "invalid_credentials": "Invalid credentials, please try again",
        "register_error": "An error occurred while registering your machine",
        "keys_error": "An error occurred while syncing encryption keys",
        "dir_error": "Could not create Elvanosafe directories",
        "needs_admin": "This program needs to be run as administrator",
        "waiting": "Another registration is in progress on this machine, waiting for it to finish",
        "busy": "Another registration is still in progress on this machine, stopped waiting for it",
        "creds_error": "Error while creating files for your machine",
        "ssh_error": "Error while creating key files for your machine",
        "invalid_password": "Invalid Elvano password",
        "invalid_iduser": "Invalid Elvano login",
        "invalid_idmac": "Invalid machine name",
        "read_error": "An error occurred while reading your input",
        "ask_login": "Please enter your Elvano account login:",
        "ask_password": "Please enter your Elvano account password:",
        "pwd_env": "Reading Elvano password from environment variable",
        "ask_machine_default": "Please enter the machine's name (leave empty to use '%s'):",
        "ask_machine": "Please enter the machine's name:",
    },
    "fr": {
        "banner": "Utilitaire d'enregistrement Elvano - 1.4.0",
        "usage": "Utilisation de elvano-registration :",
        "loading": "Chargement du fichier de configuration de sauvegarde...",
        "registration": "Enregistrement de la machine...",
        "keys": "Synchronisation des clés de chiffrement...",
        "sending": "Application de votre configuration de sauvegarde...",
        "ok": "OK",
        "failed": "ECHEC",
        "not_found": "Le fichier de configuration %s n'existe pas",
        "load_error": "Erreur lors de la lecture du fichier de configuration de sauvegarde",
        "send_error": "Erreur lors de l'application de votre configuration de sauvegarde",
        "config_error": "Votre machine a été enregistrée avec succès mais votre configuration "
                        "n'a pas pu être appliquée. Votre machine est accessible sur "
                        "l'interface d'administration Elvanodesk.\nInterface Elvanodesk : "
                        + ADMIN_URL,
        "success": "Votre machine '%s' est prête à sauvegarder avec Elvano",
        "end": "Votre machine est désormais disponible sur l'interface d'administration "
               "Elvanodesk où vous pourrez y configurer votre sauvegarde.\n"
               "Interface Elvanodesk : " + ADMIN_URL,
        "overwriting": "La configuration existante sera remplacée",
        "cancelled_exists": "Opération annulée car une configuration existe déjà",
        "cancelled": "Opération annulée",
        "config_exists": "Une configuration Elvano existe déjà sur cette machine. Ecraser ? [o/N]",
        "invalid_credentials": "Identifiants incorrects, veuillez réessayer",
        "register_error": "Une erreur est survenue lors de l'enregistrement de votre machine",
        "keys_error": "Une erreur est survenue lors de la synchronisation des clés de chiffrement",
        "dir_error": "Impossible de créer les répertoires Elvanosafe",
        "needs_admin": "Ce programme doit être exécuté en tant qu'administrateur",
        "waiting": "Un autre enregistrement est en cours sur cette machine, attente de sa fin",
        "busy": "Un autre enregistrement est toujours en cours sur cette machine, fin de l'attente",
        "creds_error": "Erreur lors de la création des fichiers pour votre machine",
        "ssh_error": "Erreur lors de la création des fichiers clés pour votre machine",
        "invalid_password": "Le mot de passe du compte Elvano est invalide",
        "invalid_iduser": "L'identifiant du compte Elvano est invalide",
        "invalid_idmac": "Le nom de machine est invalide",
        "read_error": "Une erreur est survenue lors de la lecture de votre entrée",
        "ask_login": "Veuillez entrer l'identifiant du compte Elvano :",
        "ask_password": "Veuillez entrer le mot de passe du compte Elvano :",
        "pwd_env": "Lecture du mot de passe Elvano depuis la variable d'environnement",
        "ask_machine_default": "Veuillez entrer le nom de la machine (laissez vide pour utiliser '%s') :",
        "ask_machine": "Veuillez entrer le nom de la machine :",
    },
}

HELP_LIST = {
    "en": (
        "  -u, --login string      Your Elvano account login\n"
        "  -s, --password string   Your Elvano account password, can be defined using environment variable ELVANO_PWD\n"
        "  -m, --machine string    Creates a machine using this name, defaults to the current host name\n"
        '      --ctx string        Context in which this tool was launched (default "elvanoRegistrationToolCli")\n'
        "  -h, --help              Display this help message\n"
    ).encode(),
    "fr": (
        "  -u, --login string      L'identifiant de votre compte Elvano\n"
        "  -s, --password string   Le mot de passe de votre compte Elvano, peut être défini avec la variable d'environnement ELVANO_PWD\n"
        "  -m, --machine string    Créé une machine avec ce nom, utilise le nom d'hôte courant par défaut\n"
        '      --ctx string        Contexte dans lequel cet outil a été lancé (default "elvanoRegistrationToolCli")\n'
        "  -h, --help              Affiche ce message d'aide\n"
    ).encode(),
}
BANNER = {lang: (texts["banner"] + "\n").encode() for lang, texts in TEXTS.items()}
USAGE = {lang: (texts["usage"] + "\n").encode() for lang, texts in TEXTS.items()}


def jline(during, message, kind="info"):
    return '{"during":"%s","message":"%s","type":"%s"}\n' % (during, message, kind)


J_BANNER = jline("initialization", TEXTS["en"]["banner"])
